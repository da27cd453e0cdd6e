// quellot-proxy: the reference proxy service the client talks to.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "CatalogueStore.h"
#include "CommandLine.h"
#include "FeedImport.h"
#include "ProxyServer.h"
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

// SIGTERM and SIGINT end the serving loop from a thread of their own: stopping the server is
// not something a signal handler may do. Requests in flight are answered before it returns.
int Serve(const ProxyOptions& options) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // every thread started from here inherits it
    ProxyServer server(options);
    std::string error;
    if (!server.Bind(error)) {
        std::fprintf(stderr, "quellot-proxy: %s\n", error.c_str());
        return 1;
    }
    std::thread waiter([&server, stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        if (signal == SIGTERM || signal == SIGINT) server.Stop();
    });
    std::printf("quellot-proxy: %d items, serving %s\n",
                static_cast<int>(server.Items().Items().size()), server.BaseUrl().c_str());
    if (!options.updateKey.empty())
        std::printf(
            "quellot-proxy: update package signed; clients built with "
            "-DQUELLOT_UPDATE_PUBLIC_KEY=%s install it\n",
            UpdatePublicKeyOf(options.updateKey).c_str());
    std::fflush(stdout);
    server.Serve();
    // Serve also returns when listening fails; the waiter must not outlive the server.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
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
        case CommandLine::Command::Serve:
            break;
    }
    return Serve(line.options);
}
