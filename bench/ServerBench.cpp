// The service's HTTP side compared on the same routes: libmicrohttpd as the proxy serves with
// it, against cpp-httplib tuned (a larger thread pool, shorter read and keep-alive times).
// For each: searches per second with 1 and 8 clients, and /healthz answer times while 200
// clients trickle a header line each and 500 more connect and say nothing.
// Usage: server_bench [seconds a throughput run, default 3] [seconds to settle, default 6]
//                     [probes, default 20] [ours: libmicrohttpd alone, as the smoke run wants it;
//                     cpp-httplib's listen backlog of 5 makes each of its runs take minutes]

#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostileClients.h"
#include "ProxyServer.h"
#include "ServiceReplies.h"
#include "Taobaoke_Items.h"
#include "Text.h"

using Clock = std::chrono::steady_clock;

namespace {

size_t Drop(char*, size_t size, size_t n, void*) { return size * n; }

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

long ThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return 0;
}

long RssMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return 0;
}

// Searches of a few kinds, one client each thread with its own kept-alive connection.
double SearchesPerSecond(const std::string& base, int clients, double seconds) {
    const char* const words[] = {"", "手机", "连衣裙", "七天无理由", "包邮"};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Drop);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
            for (int i = c; Clock::now() < until; ++i) {
                Tbk_Items_Cond cond = StartUpConditions(base, "mm_27418305_0_0");
                cond.keyword = Utf8ToGbk(words[i % 5]);
                cond.page_no = std::to_string(1 + i % 3);
                std::string url = ItemsRequestUrl(cond, ItemNames({}));
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                if (curl_easy_perform(curl) == CURLE_OK) ++done;
            }
            curl_easy_cleanup(curl);
        });
    for (auto& t : threads) t.join();
    return static_cast<double>(done) / seconds;
}

int gSettle = 6, gProbes = 20;  // from the command line

struct Probe {
    double p50 = 0, max = 0;
    int failed = 0;
};

// /healthz on fresh connections while 200 clients trickle and 500 idle, from 6 s after they
// connected.
Probe UnderHostileClients(const std::string& base, int port, int settle) {
    HostileClients hostile(port, 500, 200, std::chrono::milliseconds(500));
    // The steady state, not the first moments: idle connections have had time to be dropped
    // and trickling ones to reach whatever serves them.
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    std::vector<double> times;
    Probe probe;
    for (int i = 0; i < gProbes; ++i) {
        CURL* curl = curl_easy_init();
        std::string url = base + "healthz";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Drop);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);  // a failure past that
        auto t = Clock::now();
        probe.failed += curl_easy_perform(curl) != CURLE_OK;
        times.push_back(Ms(t));
        curl_easy_cleanup(curl);
    }
    std::sort(times.begin(), times.end());
    probe.p50 = times[times.size() / 2];
    probe.max = times.back();
    return probe;
}

// The same routes under cpp-httplib, tuned for many connections.
class HttplibHost {
public:
    HttplibHost(ProxyServer& proxy, size_t threads) {
        FServer.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        FServer.set_read_timeout(5);
        FServer.set_keep_alive_timeout(2);
        FServer.set_keep_alive_max_count(100);
        FServer.set_tcp_nodelay(true);
        FServer.Get(".*", [&proxy](const httplib::Request& req, httplib::Response& res) {
            HttpRequest r;
            r.method = req.method;
            r.path = req.path;
            size_t mark = req.target.find('?');
            if (mark != std::string::npos) r.rawQuery = req.target.substr(mark + 1);
            r.peer = req.remote_addr;
            r.header = [&req](const char* name) { return req.get_header_value(name); };
            HttpResponse out;
            proxy.Handle(r, out);
            res.status = out.status;
            for (const auto& [name, value] : out.headers) res.set_header(name, value);
            res.set_content(out.shared ? *out.shared : out.body, out.type.c_str());
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HttplibHost() {
        FServer.stop();
        FThread.join();
    }
    int Port() const { return FPort; }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

void Report(const char* name, const std::string& base, int port, double seconds, long threadsBefore,
            long rssBefore) {
    double one = SearchesPerSecond(base, 1, seconds);
    double eight = SearchesPerSecond(base, 8, seconds);
    long threads = ThreadCount() - threadsBefore;
    Probe p = UnderHostileClients(base, port, gSettle);
    std::printf("| %s | %.0f | %.0f | %.1f / %.1f ms%s | %ld | %ld MB |\n", name, one, eight, p.p50,
                p.max, p.failed ? (" (" + std::to_string(p.failed) + " failed)").c_str() : "",
                threads, RssMb() - rssBefore);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    gSettle = argc > 2 ? std::atoi(argv[2]) : 6;
    gProbes = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ProxyOptions o;
    o.port = 0;
    o.accessLog = false;
    ProxyServer proxy(o);
    std::string error;
    if (!proxy.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("20000 generated items, %.0f s a throughput run, 2 cores\n\n", seconds);
    std::printf(
        "| server | searches/s, 1 client | searches/s, 8 clients | /healthz p50 / max under 200 "
        "trickling + 500 idle | threads | RSS added |\n|---|---|---|---|---|---|\n");
    long threads0 = ThreadCount(), rss0 = RssMb();
    Report("libmicrohttpd, epoll, 4 threads (as served)", proxy.BaseUrl(), proxy.Port(), seconds,
           threads0 - 5, rss0);  // its own 4 threads and the watchdog started before
    const bool oursAlone = argc > 4 && std::string(argv[4]) == "ours";
    for (size_t pool : {8u, 64u, 1024u}) {
        if (oursAlone) break;
        long threadsBefore = ThreadCount(), rssBefore = RssMb();
        HttplibHost host(proxy, pool);
        std::string base = "http://127.0.0.1:" + std::to_string(host.Port()) + "/";
        std::string name = "cpp-httplib 0.11, " + std::to_string(pool) + " threads";
        Report(name.c_str(), base, host.Port(), seconds, threadsBefore, rssBefore);
    }
    proxy.Stop();
    return 0;
}
