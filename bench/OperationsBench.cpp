// What an operator of quellot-proxy sees, in one run: searches with connections kept alive
// against a new connection for each, /healthz answer times while every search thread is busy
// (on the main port, and on the health listener of its own), and the time from start to
// serving. Figures are for comparison within the run; the machine is shared.
// Usage: operations_bench [requests a run, default 2000] [items, default 20000]

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

std::string SearchUrl(const std::string& base, const char* keywordUtf8) {
    Tbk_Items_Cond c = StartUpConditions(base, "mm_27418305_0_0");
    c.keyword = Utf8ToGbk(keywordUtf8);
    return ItemsRequestUrl(c, ItemNames({}));
}

// One GET on handle (a new one when it is null); milliseconds it took, or -1.
double Get(CURL* handle, const std::string& url) {
    CURL* curl = handle ? handle : curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Drop);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    auto start = Clock::now();
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    double ms = Ms(start);
    if (!handle) curl_easy_cleanup(curl);
    return ok ? ms : -1;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int items = argc > 2 ? std::atoi(argv[2]) : 20000;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ProxyOptions o;
    o.port = 0;
    o.items = items;
    o.accessLog = false;
    o.adminPort = 0;
    o.limits.threads = 2;
    auto started = Clock::now();
    ProxyServer server(o);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "operations_bench: %s\n", error.c_str());
        return 1;
    }
    const double startMs = Ms(started);
    const std::string base = server.BaseUrl(), admin = server.AdminBaseUrl();
    const std::string url = SearchUrl(base, "连衣裙");

    // 1. One client, its connection kept or a new one each time.
    for (bool keep : {false, true}) {
        CURL* handle = keep ? curl_easy_init() : nullptr;
        std::vector<double> times;
        auto t0 = Clock::now();
        for (int i = 0; i < requests; ++i) times.push_back(Get(handle, url));
        const double seconds = Ms(t0) / 1000;
        if (handle) curl_easy_cleanup(handle);
        std::printf("searches, %-22s %7.0f/s  p50 %.2f ms  p95 %.2f ms\n",
                    keep ? "connection kept alive:" : "a new connection each:", requests / seconds,
                    Percentile(times, 0.5), Percentile(times, 0.95));
    }

    // 2. /healthz while searches keep every request thread busy.
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 8; ++i)
        load.emplace_back([&] {
            CURL* h = curl_easy_init();
            while (!stop) Get(h, url);
            curl_easy_cleanup(h);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [where, at] :
         {std::pair{"main port", base}, std::pair{"health listener", admin}}) {
        std::vector<double> times;
        for (int i = 0; i < std::max(50, requests / 20); ++i)
            times.push_back(Get(nullptr, at + "healthz"));
        std::printf("/healthz on the %-16s with 8 clients searching: p50 %.2f ms  p99 %.2f ms\n",
                    where, Percentile(times, 0.5), Percentile(times, 0.99));
    }
    stop = true;
    for (auto& t : load) t.join();

    // 3. Start to serving: the port bound, the catalogue loaded.
    std::printf("start to serving, %d generated items: %.0f ms\n", items, startMs);
    server.Stop();
    curl_global_cleanup();
    return 0;
}
