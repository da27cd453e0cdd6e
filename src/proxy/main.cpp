// quellot-proxy: the reference proxy service the client talks to.

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CatalogueStore.h"
#include "CommandLine.h"
#include "FeedImport.h"
#include "ProxyServer.h"
#include "SystemdNotify.h"
#include "UpdateSignature.h"

namespace {

int Import(const std::string& feed, const std::string& file, const FeedOptions& feedOptions) {
    std::string error;
    auto store = CatalogueStore::Open(file, CatalogueStore::Mode::ReadWrite, error);
    ImportCount count;
    bool ok =
        store && ImportFeed(feed, *store, count, error, feedOptions, [](int64_t rows) {
            std::fprintf(stderr, "quellot-proxy: %lld rows read\n", static_cast<long long>(rows));
        });
    if (!ok) {
        std::fprintf(stderr, "quellot-proxy: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& column : count.ignoredColumns)
        std::printf("quellot-proxy: column '%s' left aside\n", column.c_str());
    std::printf("quellot-proxy: %lld items imported into %s (%lld new, %lld updated)\n",
                static_cast<long long>(count.rows), file.c_str(),
                static_cast<long long>(count.added), static_cast<long long>(count.updated));
    return 0;
}

int Optimize(const std::string& file) {
    std::string error;
    auto size = [&file] {
        std::error_code ignored;
        return static_cast<double>(std::filesystem::file_size(file, ignored)) / 1e6;
    };
    const double before = size();
    auto store = CatalogueStore::Open(file, CatalogueStore::Mode::ReadWrite, error);
    if (!store || !store->Compact(error)) {
        std::fprintf(stderr, "quellot-proxy: %s\n", error.c_str());
        return 1;
    }
    std::printf("quellot-proxy: %s compacted from %.1f MB to %.1f MB\n", file.c_str(), before,
                size());
    return 0;
}

int Backup(const std::string& file, const std::string& copy) {
    std::string error;
    auto store = CatalogueStore::Open(file, CatalogueStore::Mode::ReadOnly, error);
    if (!store || !store->BackupTo(copy, error)) {
        std::fprintf(stderr, "quellot-proxy: %s\n", error.c_str());
        return 1;
    }
    std::printf("quellot-proxy: %s copied to %s\n", file.c_str(), copy.c_str());
    return 0;
}

int Generate(const ProxyOptions& options) {
    std::string error;
    auto store = CatalogueStore::Open(options.catalogue, CatalogueStore::Mode::CreateNew, error);
    if (!store || !store->Save(Catalogue(options.items, options.seed), error)) {
        std::fprintf(stderr, "quellot-proxy: %s\n", error.c_str());
        if (store) std::remove(options.catalogue.c_str());
        return 1;
    }
    std::printf("quellot-proxy: %d generated items written to %s\n", options.items,
                options.catalogue.c_str());
    return 0;
}

// Signals are taken by a thread of their own: stopping the server or loading a catalogue is
// nothing a signal handler may do. SIGTERM and SIGINT stop it after the requests in flight are
// answered; SIGHUP reloads the catalogue when its file changed (systemctl reload), SIGUSR1
// reopens the log file (logrotate's postrotate): a rotation never costs a reload. Neither ends
// the service, nor does a reader of its output that went away (SIGPIPE). A commit to the
// catalogue file by an import is noticed within two seconds and loaded the same way; a state
// of the file that failed to load is said once, not every two seconds.
int Serve(const ProxyOptions& options) {
    // Every connection is a file descriptor: allow as many as the system lets this process.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started from here inherits it
    ProxyServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "quellot-proxy: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> done{false};
    // Reloads run on a thread of their own, so a SIGTERM is taken at once even while one runs
    // (which then gives up).
    std::thread reloader;
    std::atomic<bool> reloading{false};
    auto reload = [&server, &reloader, &reloading] {
        if (reloading || !server.CatalogueChanged()) return;
        if (reloader.joinable()) reloader.join();
        reloading = true;
        reloader = std::thread([&server, &reloading] {
            NotifySystemd("RELOADING=1");
            std::string why;
            if (!server.Reload(why))
                std::fprintf(stderr,
                             "quellot-proxy: reload failed, still serving generation %lld: %s\n",
                             static_cast<long long>(server.Current()->generation), why.c_str());
            else
                std::fprintf(stderr, "quellot-proxy: serving generation %lld, %zu items\n",
                             static_cast<long long>(server.Current()->generation),
                             server.Current()->catalogue.Items().size());
            NotifySystemd("READY=1");
            reloading = false;
        });
    };
    std::thread waiter([&server, &done, &reload, signals] {
        const timespec interval{2, 0};
        while (!done) {
            int signal = sigtimedwait(&signals, nullptr, &interval);
            if (signal == SIGTERM || signal == SIGINT) {
                NotifySystemd("STOPPING=1");
                return server.Stop();
            }
            if (signal == SIGUSR1)
                server.ReopenLog();
            else
                reload();  // SIGHUP, or a look every two seconds
            server.ForgetPreviousWhenDue();
        }
    });
    std::printf("quellot-proxy: %zu items, serving %s\n",
                server.Current()->catalogue.Items().size(), server.BaseUrl().c_str());
    if (options.adminPort >= 0)
        std::printf("quellot-proxy: /healthz and /metrics also at %s\n",
                    server.AdminBaseUrl().c_str());
    if (!options.updateKey.empty())
        std::printf(
            "quellot-proxy: update package signed; clients built with "
            "-DQUELLOT_UPDATE_PUBLIC_KEY=%s install it\n",
            UpdatePublicKeyOf(options.updateKey).c_str());
    std::fflush(stdout);
    NotifySystemd("READY=1");
    server.Serve();
    done = true;
    waiter.join();
    if (reloader.joinable()) reloader.join();
    server.Stop();
    std::printf("quellot-proxy: stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    bool help = false;
    if (int status = ParseCommandLine(argc, argv, line, help); status != 0 || help) return status;
    switch (line.command) {
        case CommandLine::Command::Import:
            return Import(line.feed, line.options.catalogue, line.feedOptions);
        case CommandLine::Command::Generate:
            return Generate(line.options);
        case CommandLine::Command::Optimize:
            return Optimize(line.options.catalogue);
        case CommandLine::Command::Backup:
            return Backup(line.options.catalogue, line.feed);
        case CommandLine::Command::Serve:
            break;
    }
    return Serve(line.options);
}
