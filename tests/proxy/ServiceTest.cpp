// quellot-proxy as a service, the real program over loopback: clients that trickle or idle,
// a log reader that stops reading, catalogue changes under load, SIGHUP, a very large shop.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "AccessLog.h"
#include "ClientLimits.h"
#include "HostileClients.h"
#include "Http.h"
#include "MD5.h"
#include "Protocol.h"
#include "ProxyProgram.h"
#include "ProxyServer.h"
#include "ServiceReplies.h"
#include "Taobaoke_Items.h"
#include "Text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPid = "mm_27418305_0_0";

size_t Append(char* data, size_t size, size_t n, void* body) {
    static_cast<std::string*>(body)->append(data, size * n);
    return size * n;
}

// One GET with its own connection: the body, or empty after 5 s or an error; ms is set.
std::string Get(const std::string& url, double* ms = nullptr, long* status = nullptr) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    auto start = Clock::now();
    CURLcode rc = curl_easy_perform(curl);
    if (ms) *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? body : std::string();
}

// The address the program says it serves, from its first line.
std::string BaseOf(Program& p) {
    std::string first = p.Line();
    size_t at = first.find("http://");
    if (at == std::string::npos) return {};
    return first.substr(at, first.find_last_not_of('\n') - at + 1);
}

// A request target as the access log writes it.
std::string AccessLogLine(const std::string& target) {
    std::string line = AccessLog::Line("p", "GET", target, 200, 0, 0);
    size_t from = line.find(" GET ") + 5;
    return line.substr(from, line.find(" 200 ") - from);
}

int PortOf(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

std::string SearchUrl(const std::string& base, const std::string& keywordUtf8, int page = 1) {
    Tbk_Items_Cond c = StartUpConditions(base, kPid);
    c.start_credit = "1heart";
    c.keyword = Utf8ToGbk(keywordUtf8);
    c.page_no = std::to_string(page);
    return ItemsRequestUrl(c, ItemNames({}));
}

// A folder of its own, removed afterwards.
struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "quellot-svc-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~Folder() { fs::remove_all(path); }
};

// A feed of n items whose titles start with word, all sold by one shop when oneShop is set.
void WriteFeed(const fs::path& file, int n, const std::string& word, bool oneShop = false) {
    std::ofstream out(file, std::ios::binary);
    out << "num_iid,title,nick,price,category,seller_credit_score,item_location\n";
    for (int i = 1; i <= n; ++i)
        out << i << "," << word << " 商品" << i << ",店" << (oneShop ? 1 : i % 50)
            << ",9.90,女装/女士精品 > 连衣裙,5,浙江 杭州\n";
}

int RunToEnd(const std::vector<std::string>& args) {
    Program p(args);
    while (!p.Line().empty()) {
    }
    return p.Wait();
}

// The text of a file once it holds what is wanted (a writer of its own fills it), or empty.
std::string FileOnceItHolds(const fs::path& file, const std::string& wanted) {
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(wanted) != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

// 200 clients sending a header line a second and 500 that connect and say nothing: health
// checks and searches are still answered at once, and the trickling ones are cut off at the
// request deadline instead of holding the service.
TEST(Service, SlowAndIdleClientsDelayNobody) {
    Program serve({"--port", "0", "--items", "2000", "--quiet", "--request-deadline", "3000",
                   "--idle-timeout", "30"});
    const std::string base = BaseOf(serve);
    ASSERT_FALSE(base.empty());
    const int port = PortOf(base);
    HostileClients hostile(port, 500, 200, std::chrono::milliseconds(200));
    ASSERT_TRUE(hostile.AllConnected());
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        double ms = 0;
        EXPECT_NE(Get(base + "healthz", &ms).rfind("ok 2000 items", 0), std::string::npos);
        times.push_back(ms);
        EXPECT_NE(Get(SearchUrl(base, "连衣裙"), &ms).find("<total_results>"), std::string::npos);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[times.size() / 2], 100.0) << "median of 40 answers";
    EXPECT_LT(times.back(), 1000.0) << "slowest of 40 answers";
    // Past the deadline every trickling request has been cut off: the service closed its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    hostile.StopTrickling();
    EXPECT_EQ(hostile.TricklingClosed(), 200);
    const std::string metrics = Get(base + "metrics");
    size_t at = metrics.find("\nquellot_deadline_closes_total ");
    ASSERT_NE(at, std::string::npos) << metrics;
    EXPECT_GE(std::stoi(metrics.substr(at + 31)), 200) << metrics.substr(at);
}

// Whoever reads the access log stops reading: requests go on being answered, and the lines
// that found no room are counted.
TEST(Service, AStalledLogReaderStopsNothing) {
    Program serve({"--port", "0", "--items", "200"});
    const std::string base = BaseOf(serve);
    ASSERT_FALSE(base.empty());
    // Nobody reads serve's standard output from here on: the pipe fills after a few hundred
    // lines.
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    const std::string url = base + "healthz?" + std::string(300, 'q');
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    int answered = 0;
    for (int i = 0; i < 8000; ++i) {
        body.clear();
        answered += curl_easy_perform(curl) == CURLE_OK && body.rfind("ok ", 0) == 0;
    }
    curl_easy_cleanup(curl);
    EXPECT_EQ(answered, 8000);
    const std::string metrics = Get(base + "metrics");
    size_t at = metrics.find("\nquellot_log_lines_dropped_total ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(metrics.substr(at + 33)), 0);
}

// An import into the file being served, then SIGHUP, while searches keep coming: every answer
// is wholly the old catalogue or wholly the new one, never a mix; SIGHUP never ends the
// service.
TEST(Service, AReloadSwapsTheCatalogueWholeUnderLoad) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string();
    WriteFeed(dir.path / "old.csv", 3000, "旧款");
    WriteFeed(dir.path / "new.csv", 3000, "新款");
    ASSERT_EQ(RunToEnd({"import", (dir.path / "old.csv").string(), "--catalogue", db}), 0);
    Program serve({"--catalogue", db, "--port", "0", "--quiet"});
    const std::string base = BaseOf(serve);
    ASSERT_FALSE(base.empty());
    const std::string before = Get(base + "healthz");
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, mixed{0}, failed{0}, newSeen{0};
    auto client = [&] {
        while (!stop) {
            // 商品 is in every title; which of 旧款 and 新款 is in them tells the generation.
            std::string body = Get(SearchUrl(base, "商品"));
            if (body.empty()) {
                ++failed;
                continue;
            }
            bool hasOld = body.find("旧款") != std::string::npos;
            bool hasNew = body.find("新款") != std::string::npos;
            mixed += hasOld == hasNew;  // both, or neither
            newSeen += hasNew;
            ++answers;
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(RunToEnd({"import", (dir.path / "new.csv").string(), "--catalogue", db}), 0);
    for (int i = 0; i < 3; ++i) {
        kill(serve.pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (newSeen < 20 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_GT(answers, 50);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GE(newSeen, 20);
    std::string health = Get(base + "healthz");
    // Another content, another catalogue id.
    EXPECT_EQ(health.rfind("ok 3000 items, catalogue ", 0), 0u) << health;
    EXPECT_EQ(before.rfind("ok 3000 items, catalogue ", 0), 0u) << before;
    EXPECT_NE(health.substr(0, 42), before.substr(0, 42));
    EXPECT_EQ(health.find("generation 1 "), std::string::npos) << health;
    EXPECT_NE(health.find(db), std::string::npos) << health;
    EXPECT_EQ(waitpid(serve.pid, nullptr, WNOHANG), 0) << "SIGHUP ended the service";
}

TEST(Service, AClientsPagesStayOnTheCatalogueOfItsFirstPage) {
    Folder dir;
    WriteFeed(dir.path / "old.csv", 200, "旧款");
    WriteFeed(dir.path / "new.csv", 200, "新款");
    // How long the catalogue before a reload is kept: a while, briefly, not at all.
    for (int keep : {300, 2, 0}) {
        SCOPED_TRACE(keep);
        const std::string db = (dir.path / ("c" + std::to_string(keep) + ".db")).string();
        ASSERT_EQ(RunToEnd({"import", (dir.path / "old.csv").string(), "--catalogue", db}), 0);
        Program serve(
            {"--catalogue", db, "--port", "0", "--quiet", "--keep-previous", std::to_string(keep)});
        const std::string base = BaseOf(serve);
        ASSERT_FALSE(base.empty());
        HttpClient http;
        // Which catalogue answered a search that named this one, and whether its items are
        // the old catalogue's.
        auto ask = [&](const std::string& named) {
            http.SetRequestHeader(named.empty() ? ""
                                                : std::string(kCatalogueHeader) + ": " + named);
            std::string body;
            EXPECT_TRUE(http.Get(SearchUrl(base, "商品"), body));
            const std::string id = http.ResponseHeader(kCatalogueHeader);
            EXPECT_EQ(body.find("旧款") != std::string::npos,
                      body.find("新款") == std::string::npos);
            return std::make_pair(id, body.find("旧款") != std::string::npos);
        };
        const auto [first, firstOld] = ask("");
        ASSERT_EQ(first.size(), 16u);
        ASSERT_TRUE(firstOld);
        ASSERT_EQ(RunToEnd({"import", (dir.path / "new.csv").string(), "--catalogue", db}), 0);
        kill(serve.pid, SIGHUP);
        std::string latest;
        for (int i = 0; i < 100 && (latest.empty() || latest == first); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            latest = ask("").first;
        }
        ASSERT_NE(latest, first);
        const std::tuple<std::string, bool> cases[] = {
            {first, keep > 0},  // a further page of a search from before: its own catalogue
            {latest, false},
            {"", false},
            {"0123456789abcdef", false},  // a catalogue this replica never had
            {first + "x", false},
        };
        for (const auto& [named, fromFirst] : cases) {
            const auto [id, old] = ask(named);
            EXPECT_EQ(id, fromFirst ? first : latest) << named;
            EXPECT_EQ(old, fromFirst) << named;
        }
        if (keep == 2) {
            // Its time up, the old catalogue is given back: the latest answers everyone.
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            EXPECT_EQ(ask(first).first, latest);
        }
    }
}

// A seller with 200,000 items: the shop page is one page of a bounded size, and many at once
// do not swell the process.
TEST(Service, AHugeShopIsServedInBoundedPages) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string();
    WriteFeed(dir.path / "shop.csv", 200000, "好物", true);
    ASSERT_EQ(RunToEnd({"import", (dir.path / "shop.csv").string(), "--catalogue", db}), 0);
    Program serve({"--catalogue", db, "--port", "0", "--quiet"});
    const std::string base = BaseOf(serve);
    ASSERT_FALSE(base.empty());
    auto rssKb = [&] {
        std::ifstream status("/proc/" + std::to_string(serve.pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    const std::string first = Get(base + "shop/0");
    ASSERT_FALSE(first.empty());
    EXPECT_LT(first.size(), 20000u);
    EXPECT_NE(first.find("?page=2"), std::string::npos);
    long status = 0;
    Get(base + "shop/0?page=2001", nullptr, &status);
    EXPECT_EQ(status, 404);  // 2000 pages of 100
    EXPECT_FALSE(Get(base + "shop/0?page=2000").empty());
    const long before = rssKb();
    std::vector<std::thread> many;
    for (int i = 0; i < 16; ++i)
        many.emplace_back([&, i] { Get(base + "shop/0?page=" + std::to_string(1 + i * 100)); });
    for (auto& t : many) t.join();
    EXPECT_LT(rssKb() - before, 16 * 1024) << "kB more after 16 shop pages at once";
    // Pictures are drawn for items that exist only.
    Get(base + "pic/999999999.jpg_sum.jpg", nullptr, &status);
    EXPECT_EQ(status, 404);
    Get(base + "pic/1.jpg_sum.jpg", nullptr, &status);
    EXPECT_EQ(status, 200);
}

// The same feed imported again updates every item in place: the file stays its size. A
// catalogue another program holds locked, or one that is no database, is named with the cause.
TEST(Service, ReimportsKeepTheFileSizeAndErrorsNameTheCatalogue) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string();
    const std::string feed = (dir.path / "f.csv").string();
    WriteFeed(feed, 5000, "新款");
    ASSERT_EQ(RunToEnd({"import", feed, "--catalogue", db}), 0);
    const auto once = fs::file_size(db);
    ASSERT_EQ(RunToEnd({"import", feed, "--catalogue", db}), 0);
    ASSERT_EQ(RunToEnd({"import", feed, "--catalogue", db}), 0);
    EXPECT_LE(fs::file_size(db), once + once / 20) << once << " bytes after the first import";
    {
        Program optimize({"optimize", "--catalogue", db});
        EXPECT_NE(optimize.Line().find("compacted from"), std::string::npos);
        EXPECT_EQ(optimize.Wait(), 0);
    }

    // Errors go to standard error: the program's message is what an operator sees.
    auto errorOf = [&](const std::string& command) {
        std::string text;
        FILE* p =
            popen((std::string(QUELLOT_PROXY_PROGRAM) + " " + command + " 2>&1").c_str(), "r");
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) text += buf;
        if (p) pclose(p);
        return text;
    };
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string locked = errorOf("import " + feed + " --catalogue " + db);
    EXPECT_NE(locked.find(db + ": another program is writing it (another import?); try again"),
              std::string::npos)
        << locked;
    EXPECT_EQ(locked.find(feed + ":"), std::string::npos) << "blamed the feed: " << locked;
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    const std::string damaged = (dir.path / "damaged.db").string();
    std::ofstream(damaged, std::ios::binary) << std::string(8192, 'x');
    std::string served = errorOf("--port 0 --catalogue " + damaged);
    EXPECT_NE(served.find(damaged), std::string::npos) << served;
    EXPECT_NE(served.find("not a database"), std::string::npos) << served;
}

// The access log says when, who, what, the status, the size and the time taken, and why a
// request was refused; moved away by log rotation, it starts afresh on SIGUSR1.
TEST(Service, TheLogSaysWhatHappenedAndFollowsRotation) {
    Folder dir;
    const fs::path log = dir.path / "access.log";
    Program serve({"--port", "0", "--items", "100", "--log", log.string()});
    const std::string base = BaseOf(serve);
    ASSERT_FALSE(base.empty());
    Get(base + "healthz?first");
    Get(base + "taobao/tbk_items.php?fields=title&cid=0&pid=mm_1_0_0&stamp=1&sign=x");
    std::string text = FileOnceItHolds(log, "refused 25");
    ASSERT_FALSE(text.empty());
    // 2026-12-13T03:04:05.678Z 127.0.0.1 GET /healthz?first 200 52 0.3ms
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first[4], '-');
    EXPECT_EQ(first[23], 'Z');
    EXPECT_NE(first.find(" 127.0.0.1 GET /healthz?first 200 "), std::string::npos) << first;
    EXPECT_EQ(first.back(), 's');
    fs::rename(log, dir.path / "access.log.1");
    kill(serve.pid, SIGUSR1);
    // Until the writer has reopened, lines still go to the moved file; after, to the new one.
    for (int i = 0; i < 500 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Get(base + "healthz?after");
    EXPECT_FALSE(FileOnceItHolds(log, "healthz?after").empty());
    EXPECT_EQ(FileOnceItHolds(dir.path / "access.log.1", "after"), "");
    EXPECT_EQ(AccessLogLine("\x1b[31m\xE6\x89\x8B"), "\\x1b[31m\\xe6\\x89\\x8b");
    // A space in a target cannot make a field of its own.
    EXPECT_EQ(AccessLogLine("/a 200 1 0.1ms x"), "/a\\x20200\\x201\\x200.1ms\\x20x");
}

namespace {

// One connection for several requests, as a browser or a balancer keeps it.
struct Connection {
    CURL* curl = curl_easy_init();
    ~Connection() { curl_easy_cleanup(curl); }
    // The status, and whether the request went on the connection already open.
    std::pair<long, bool> Get(const std::string& url) {
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
        long status = 0, connects = -1;
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        }
        return {status, connects == 0};
    }
};

// Waits for the program's line naming its address; empty when it ended first.
std::string Started(Program& p) { return BaseOf(p); }

}  // namespace

// Stopped, or killed in the middle of answering, the service starts again on the same port at
// once; a port another program holds is said at once, before any catalogue is loaded.
TEST(Service, ARestartListensOnTheFirstTry) {
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Program first({"--port", "0", "--items", "2000", "--quiet"});
        const std::string base = Started(first);
        ASSERT_FALSE(base.empty());
        const std::string port = std::to_string(PortOf(base));
        // Connections open when it ends are closed from its side, which leaves them bound to
        // the port for a while after: clients kept alive, and a search under way.
        std::vector<std::unique_ptr<Connection>> kept;
        for (int i = 0; i < 4; ++i) {
            kept.push_back(std::make_unique<Connection>());
            ASSERT_EQ(kept.back()->Get(SearchUrl(base, "连衣裙")).first, 200);
        }
        std::atomic<bool> stop{false};
        std::thread load([&] {
            while (!stop) Get(SearchUrl(base, "连衣裙"));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(first.pid, signal);
        first.Wait();
        stop = true;
        load.join();
        Program second({"--port", port, "--items", "2000", "--quiet"});
        EXPECT_EQ(Started(second), base);
        EXPECT_EQ(Get(base + "healthz").rfind("ok 2000 items", 0), 0u);
        // And a third on the port the second holds fails with the reason, before loading the
        // catalogue it names (which would fail otherwise).
        Program third({"--port", port, "--catalogue", "/nonexistent/c.db", "--quiet"});
        EXPECT_EQ(third.Wait(), 1);
    }
}

TEST(Service, OneConnectionCarriesManyRequests) {
    Program serve({"--port", "0", "--items", "500", "--quiet"});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    const std::pair<const char*, std::string> requests[] = {
        {"health", base + "healthz"},
        {"search", SearchUrl(base, "连衣裙")},
        {"picture", base + "bao/uploaded/i1/100001.jpg_sum.jpg"},
        {"refusal", base + "taobao/tbk_items.php?fields=title&sign=x"},
        {"not found", base + "nowhere"},
    };
    Connection c;
    ASSERT_EQ(c.Get(base + "healthz").first, 200);
    for (const auto& [what, url] : requests) {
        auto [status, reused] = c.Get(url);
        EXPECT_NE(status, 0) << what;
        EXPECT_TRUE(reused) << what << " opened a new connection";
    }
}

// The signals an operator sends: HUP loads a changed file (and only then), USR1 reopens the
// log, a reader of the output that went away ends nothing; a file that cannot be loaded is seen
// in /healthz and /metrics while the old catalogue goes on serving.
TEST(Service, SignalsAsOperatorsSendThem) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string();
    WriteFeed(dir.path / "a.csv", 300, "甲款");
    WriteFeed(dir.path / "b.csv", 400, "乙款");
    ASSERT_EQ(RunToEnd({"import", (dir.path / "a.csv").string(), "--catalogue", db}), 0);
    const fs::path log = dir.path / "access.log";
    Program serve({"--catalogue", db, "--port", "0", "--log", log.string()});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    auto health = [&] { return Get(base + "healthz"); };
    auto waitFor = [&](const std::string& start) {
        for (int i = 0; i < 500; ++i) {
            if (health().rfind(start, 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(waitFor("ok 300 items"));
    const std::string first = health();

    kill(serve.pid, SIGHUP);  // nothing changed: nothing loaded
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(health().find("generation 1 "), std::string::npos) << health();

    fs::rename(log, dir.path / "access.log.1");
    kill(serve.pid, SIGUSR1);  // the log only
    for (int i = 0; i < 500 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_NE(health().find("generation 1 "), std::string::npos) << health();

    ASSERT_EQ(RunToEnd({"import", (dir.path / "b.csv").string(), "--catalogue", db}), 0);
    kill(serve.pid, SIGHUP);
    EXPECT_TRUE(waitFor("ok 400 items"));  // the same ids, and 100 more

    // A file that is no catalogue takes the old one's place.
    const fs::path broken = dir.path / "broken.db";
    std::ofstream(broken) << std::string(8192, 'x');
    fs::rename(broken, db);
    kill(serve.pid, SIGHUP);
    EXPECT_TRUE(waitFor("reload-failed"));
    EXPECT_NE(health().find("400 items"), std::string::npos);  // still serving
    const std::string metrics = Get(base + "metrics");
    EXPECT_NE(metrics.find("\nquellot_reload_failures_total 1\n"), std::string::npos) << metrics;

    EXPECT_NE(first, health());

    // The reader of the output (where the access log goes by default) goes away; the service
    // goes on answering.
    Program piped({"--port", "0", "--items", "100"});
    const std::string pipedBase = Started(piped);
    ASSERT_FALSE(pipedBase.empty());
    fclose(piped.out);
    piped.out = nullptr;
    for (int i = 0; i < 50; ++i) Get(pipedBase + "healthz");
    EXPECT_EQ(waitpid(piped.pid, nullptr, WNOHANG), 0) << "the service ended";
    EXPECT_EQ(Get(pipedBase + "healthz").rfind("ok 100 items", 0), 0u);
}

// Every family /metrics writes has its help and its type, counters end in _total, and every
// sample belongs to a family declared before it.
TEST(Service, MetricsAsPrometheusReadsThem) {
    Program serve({"--port", "0", "--items", "300", "--quiet"});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    Get(SearchUrl(base, "连衣裙"));
    Get(base + "healthz");
    // An answer is counted once its last byte has left, a moment after the client has it.
    const std::string searched = "quellot_request_duration_seconds_count{route=\"items\"} 1\n";
    std::string text;
    for (int i = 0; i < 100 && text.find(searched) == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = Get(base + "metrics");
    }
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    std::istringstream in(text);
    int samples = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string a, name, type;
        words >> a;
        if (a == "#") {
            words >> type >> name;
            if (type == "HELP") helped.insert(name);
            if (type == "TYPE") {
                words >> types[name];
                EXPECT_TRUE(helped.count(name)) << name << " has no help";
            }
            continue;
        }
        const std::string metric = a.substr(0, a.find('{'));
        std::string family = metric;
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (!types.count(family) && family.size() > std::strlen(suffix) &&
                family.compare(family.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                family = family.substr(0, family.size() - std::strlen(suffix));
        ASSERT_TRUE(types.count(family)) << line;
        if (types[family] == "counter") {
            EXPECT_EQ(family.substr(family.size() - 6), "_total") << family;
        }
        ++samples;
    }
    EXPECT_GT(samples, 20);
    EXPECT_NE(text.find(searched), std::string::npos);
    EXPECT_NE(text.find("quellot_catalogue_info{id=\""), std::string::npos);
}

// On a disk that fills, every line the log could not write is counted as lost: what is in the
// file and what /metrics says was dropped add up to the requests made.
TEST(Service, LogLinesLostToAFullDiskAreCounted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    Folder dir;
    const fs::path disk = dir.path / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k tmpfs '" + disk.string() + "'").c_str()), 0);
    {
        const fs::path log = disk / "access.log";
        Program serve({"--port", "0", "--items", "100", "--log", log.string()});
        const std::string base = Started(serve);
        ASSERT_FALSE(base.empty());
        const int requests = 3000;  // about 200 KB of lines
        for (int i = 0; i < requests; ++i) Get(base + "healthz?n=" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer catches up
        const std::string metrics = Get(base + "metrics");
        const size_t at = metrics.find("\nquellot_log_lines_dropped_total ");
        ASSERT_NE(at, std::string::npos);
        const long dropped = std::stol(metrics.substr(at + 33));
        std::ifstream in(log);
        long whole = 0;
        for (std::string line; std::getline(in, line);)
            whole += !in.eof() && line.find(" /healthz?n=") != std::string::npos;
        EXPECT_GT(dropped, 0);
        EXPECT_GT(whole, 0);
        EXPECT_EQ(whole + dropped, requests);
    }
    EXPECT_EQ(std::system(("umount -l '" + disk.string() + "'").c_str()), 0);
}

// systemd hears that the service is ready once its catalogue is served, when it reloads and
// when it stops (a unit of Type=notify).
TEST(Service, SystemdHearsWhereTheServiceStands) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string();
    WriteFeed(dir.path / "a.csv", 100, "甲款");
    WriteFeed(dir.path / "b.csv", 200, "乙款");
    ASSERT_EQ(RunToEnd({"import", (dir.path / "a.csv").string(), "--catalogue", db}), 0);
    const std::string socketPath = (dir.path / "notify").string();
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto next = [fd] {
        char buffer[256];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("(nothing)");
    };
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    Program serve({"--catalogue", db, "--port", "0", "--quiet"});
    unsetenv("NOTIFY_SOCKET");
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(next(), "READY=1");
    ASSERT_EQ(RunToEnd({"import", (dir.path / "b.csv").string(), "--catalogue", db}), 0);
    kill(serve.pid, SIGHUP);
    EXPECT_EQ(next(), "RELOADING=1");
    EXPECT_EQ(next(), "READY=1");
    EXPECT_EQ(Get(base + "healthz").rfind("ok 200 items", 0), 0u);
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1");
    EXPECT_EQ(serve.Wait(), 0);
    close(fd);
}

// Stopping while a reload runs: the reload gives up, the old catalogue was served to the end.
TEST(Service, AStopEndsAReloadUnderWay) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string(), other = (dir.path / "d.db").string();
    ASSERT_EQ(RunToEnd({"generate", "--items", "150000", "--seed", "1", "--catalogue", db}), 0);
    ASSERT_EQ(RunToEnd({"generate", "--items", "150000", "--seed", "2", "--catalogue", other}), 0);
    ProxyOptions o;
    o.port = 0;
    o.catalogue = db;
    o.accessLog = false;
    ProxyServer server(o);
    std::string error;
    const auto loadStart = Clock::now();
    ASSERT_TRUE(server.Start(error)) << error;
    const auto wholeLoad = Clock::now() - loadStart;
    fs::rename(other, db);
    ASSERT_TRUE(server.CatalogueChanged());
    std::string why;
    bool reloaded = true;
    std::thread reload([&] { reloaded = server.Reload(why); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside the load
    server.Stop();
    const auto stopped = Clock::now();
    reload.join();
    // It gave up rather than load to the end: a small part of what a whole load takes.
    EXPECT_LT(Clock::now() - stopped, wholeLoad / 10);
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(why, "stopped");
    EXPECT_EQ(server.Current()->generation, 1);
}

// Health checks and metrics on a listener of their own: answered by a thread no search holds,
// and nothing else there.
TEST(Service, HealthHasAListenerOfItsOwn) {
    Program serve({"--port", "0", "--items", "20000", "--threads", "1", "--quiet", "--admin-listen",
                   "127.0.0.1:0"});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    const std::string line = serve.Line();
    const size_t at = line.find("http://");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string admin = line.substr(at, line.find_last_not_of('\n') - at + 1);
    ASSERT_NE(admin, base);
    std::atomic<bool> stop{false};
    std::vector<std::thread> searches;
    for (int i = 0; i < 4; ++i)
        searches.emplace_back([&] {
            while (!stop) Get(SearchUrl(base, "连衣裙"));
        });
    int healthy = 0;
    for (int i = 0; i < 50; ++i) healthy += Get(admin + "healthz").rfind("ok 20000 items", 0) == 0;
    stop = true;
    for (auto& t : searches) t.join();
    EXPECT_EQ(healthy, 50);
    EXPECT_NE(Get(admin + "metrics").find("quellot_requests_total{route=\"items\""),
              std::string::npos);
    long status = 0;
    Get(admin + "taobao/tbk_items.php", nullptr, &status);
    EXPECT_EQ(status, 404);
}

// Clients that ask for the update package and never read it: only so many at once hold a
// download, each with little of the package waiting for it in the system; the next one is told
// to come back, and once they are gone a download is whole again.
TEST(Service, PackageDownloadsAreBounded) {
    Folder dir;
    const fs::path package = dir.path / "p.zip";
    const size_t size = 8u << 20;
    std::ofstream(package, std::ios::binary) << std::string(size, 'z');
    Program serve({"--port", "0", "--items", "100", "--quiet", "--update-package", package.string(),
                   "--offer-version", "v9", "--max-package-downloads", "3"});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    std::vector<int> readers;
    const std::string request = "GET /update/Quellot.zip HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        int fd = ConnectLoopback(PortOf(base));
        ASSERT_GE(fd, 0);
        // Each takes a small receive window and then reads nothing.
        const int window = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        readers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // What the service's side holds unsent for those three, as the system counts it.
    long queued = 0;
    {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);
        char port[8];
        std::snprintf(port, sizeof port, "%04X", PortOf(base));
        while (std::getline(tcp, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues;
            f >> slot >> local >> remote >> state >> queues;
            if (local.substr(local.find(':') + 1) == port && state == "01")
                queued += std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    EXPECT_GT(queued, 0);
    EXPECT_LT(queued, 3 * (2 << 20)) << "bytes waiting unread in the system";
    long status = 0;
    Get(base + "update/Quellot.zip", nullptr, &status);
    EXPECT_EQ(status, 503);
    for (int fd : readers) close(fd);
    // The service sees them gone at its next write to each.
    std::string whole;
    for (int i = 0; i < 50; ++i) {
        whole = Get(base + "update/Quellot.zip", nullptr, &status);
        if (status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(whole.size(), size);
}

TEST(ClientLimits, TheClientBehindTrustedBalancers) {
    const std::vector<std::string> trusted = {"10.0.0.1", "10.0.0.2"};
    struct Case {
        const char *peer, *forwarded, *want;
    };
    const Case cases[] = {
        {"192.0.2.7", "", "192.0.2.7"},
        {"192.0.2.7", "203.0.113.9", "192.0.2.7"},  // not a balancer: its header is its own
        {"10.0.0.1", "203.0.113.9", "203.0.113.9"},
        {"10.0.0.1", "1.1.1.1, 203.0.113.9", "203.0.113.9"},  // what the client wrote is not read
        {"10.0.0.1", "1.1.1.1, 203.0.113.9, 10.0.0.2", "203.0.113.9"},
        {"10.0.0.1", "", "10.0.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientOf(c.peer, c.forwarded, trusted), c.want) << c.peer << " " << c.forwarded;
}

TEST(ClientLimits, EachClientGetsItsRateAndABurst) {
    RateLimiter limit(10, 20);
    const auto t0 = RateLimiter::Clock::now();
    int allowed = 0;
    for (int i = 0; i < 50; ++i) allowed += limit.Allow("a", t0);
    EXPECT_EQ(allowed, 20);             // the burst, then nothing
    EXPECT_TRUE(limit.Allow("b", t0));  // another client has its own
    EXPECT_FALSE(limit.Allow("a", t0 + std::chrono::milliseconds(50)));
    EXPECT_TRUE(limit.Allow("a", t0 + std::chrono::milliseconds(110)));  // one more a tenth on
    allowed = 0;
    for (int i = 0; i < 50; ++i) allowed += limit.Allow("a", t0 + std::chrono::seconds(10));
    EXPECT_EQ(allowed, 20);  // full again, never more than the burst
}

// Behind a balancer, the searches of one client are limited, not those of everyone the balancer
// brings; the log names the client.
TEST(Service, OneClientCannotTakeEveryonesSearches) {
    Folder dir;
    const fs::path log = dir.path / "access.log";
    Program serve({"--port", "0", "--items", "200", "--search-rate", "5", "--trusted-proxy",
                   "127.0.0.1", "--log", log.string()});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    auto search = [&](const char* client) {
        CURL* curl = curl_easy_init();
        std::string body, url = SearchUrl(base, "连衣裙");
        curl_slist* headers =
            curl_slist_append(nullptr, (std::string("X-Forwarded-For: ") + client).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return status;
    };
    int greedyServed = 0;
    for (int i = 0; i < 40; ++i) greedyServed += search("203.0.113.9") == 200;
    EXPECT_GE(greedyServed, 10);
    EXPECT_LE(greedyServed, 15);             // the burst and what a few moments add
    EXPECT_EQ(search("198.51.100.4"), 200);  // another client is served all the same
    EXPECT_EQ(search("203.0.113.9"), 429);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" 203.0.113.9 GET "), std::string::npos);
    EXPECT_NE(text.find(" 429 "), std::string::npos);
}

TEST(ClientLimits, AClientHoldsAtMostItsShareOfSearchesAtOnce) {
    ConcurrencyLimit limit(2);
    // Enter (+) or leave (-) for a client, and whether an entry is let in.
    const std::tuple<char, const char*, bool> steps[] = {
        {'+', "a", true}, {'+', "a", true}, {'+', "a", false}, {'+', "b", true},
        {'-', "a", true}, {'+', "a", true}, {'+', "a", false}, {'-', "a", true},
        {'-', "a", true}, {'-', "a", true}, {'+', "a", true},  {'+', "a", true}};
    for (const auto& [step, client, allowed] : steps)
        if (step == '+')
            EXPECT_EQ(limit.Enter(client), allowed) << client;
        else
            limit.Leave(client);  // leaving more than entered counts nothing
    ConcurrencyLimit none(0);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(none.Enter("a"));
}

TEST(Service, OneClientHoldsAtMostItsShareOfTheThreads) {
    // Searches costly enough to overlap: no keyword, every category, a filter that keeps few.
    Program serve({"--port", "0", "--items", "200000", "--threads", "4", "--searches-at-once", "1",
                   "--trusted-proxy", "127.0.0.1", "--quiet"});
    const std::string base = Started(serve);
    ASSERT_FALSE(base.empty());
    Tbk_Items_Cond c = StartUpConditions(base, kPid);
    c.start_credit = "1heart";
    c.start_price = "99990";
    const std::string url = ItemsRequestUrl(c, ItemNames({}));
    // Sixteen connections at once (spread over the service's four threads, so searches run
    // side by side) for one client, then one connection each for sixteen clients.
    for (bool oneClient : {true, false}) {
        SCOPED_TRACE(oneClient ? "one client" : "sixteen clients");
        std::atomic<int> served{0}, refused{0}, other{0};
        std::vector<std::thread> connections;
        for (int t = 0; t < 16; ++t)
            connections.emplace_back([&, t] {
                HttpClient http;
                http.SetRequestHeader("X-Forwarded-For: 198.51.100." +
                                      std::to_string(oneClient ? 1 : 10 + t));
                std::string body;
                for (int i = 0; i < 10; ++i) {
                    if (http.Get(url, body))
                        ++served;
                    else if (http.LastFailure() == Failure::HttpStatus)
                        ++refused;
                    else
                        ++other;
                }
            });
        for (auto& t : connections) t.join();
        EXPECT_EQ(other, 0);
        EXPECT_GT(served, 0);
        if (oneClient) {
            EXPECT_GT(refused, 0);
        } else {
            EXPECT_EQ(refused, 0);
        }
        std::printf("[ figure   ] %s: %d served, %d refused\n",
                    oneClient ? "one client" : "sixteen", served.load(), refused.load());
    }
}

// A backup of the catalogue a service is serving, while an import writes to it: the copy is
// one committed state, and serves as the same catalogue.
TEST(Service, ABackupWhileServingIsAWholeCatalogue) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string(), copy = (dir.path / "copy.db").string();
    WriteFeed(dir.path / "a.csv", 2000, "甲款");
    WriteFeed(dir.path / "b.csv", 3000, "乙款");
    ASSERT_EQ(RunToEnd({"import", (dir.path / "a.csv").string(), "--catalogue", db}), 0);
    Program serve({"--catalogue", db, "--port", "0", "--quiet"});
    ASSERT_FALSE(Started(serve).empty());
    std::thread import([&] {
        RunToEnd({"import", (dir.path / "b.csv").string(), "--catalogue", db});
    });
    EXPECT_EQ(RunToEnd({"backup", copy, "--catalogue", db}), 0);
    import.join();
    EXPECT_NE(RunToEnd({"backup", copy, "--catalogue", db}), 0);  // never over a file
    Program fromCopy({"--catalogue", copy, "--port", "0", "--quiet"});
    const std::string base = Started(fromCopy);
    ASSERT_FALSE(base.empty());
    const std::string health = Get(base + "healthz");
    // The state before the import or after it, never a part of it.
    EXPECT_TRUE(health.rfind("ok 2000 items", 0) == 0 || health.rfind("ok 3000 items", 0) == 0)
        << health;
}

// Options from a configuration file, the command line's own winning; a line that is no option
// stops it with the line's number.
TEST(Service, OptionsFromAConfigurationFile) {
    Folder dir;
    const fs::path config = dir.path / "proxy.conf";
    std::ofstream(config) << "# the shop's proxy\nitems = 300\n\nquiet\nport = 0  # any\n";
    {
        Program serve({"--config", config.string()});
        const std::string base = Started(serve);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(Get(base + "healthz").rfind("ok 300 items", 0), 0u);
    }
    {
        Program serve({"--config", config.string(), "--items", "400"});
        const std::string base = Started(serve);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(Get(base + "healthz").rfind("ok 400 items", 0), 0u);
    }
    std::ofstream(config, std::ios::app) << "colour = red\n";
    Program wrong({"--config", config.string()});
    EXPECT_EQ(wrong.Wait(), 2);
}

namespace {

// A port nobody listens on now.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Debian's HAProxy with the given configuration, for as long as the object lives.
struct Balancer {
    pid_t pid = -1;
    Balancer(const fs::path& file, const std::string& configuration) {
        std::ofstream(file) << configuration;
        pid = fork();
        if (pid == 0) {
            execl("/usr/sbin/haproxy", "haproxy", "-db", "-q", "-f", file.c_str(), nullptr);
            _exit(127);
        }
    }
    // Whether its /healthz answers, through it, begin with what is expected, within 5 s.
    bool Answers(const std::string& base, const std::string& health) const {
        for (int i = 0; i < 100; ++i) {
            if (Get(base + "healthz").rfind(health, 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Balancer() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
};

// Sends bytes (in pieces, a pause between them) over a connection from the given loopback
// address and returns all that comes back until the server closes or 3 s pass.
std::string Exchange(const char* from, int port, const std::vector<std::string>& pieces,
                     int pauseMs = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{}, to{};
    a.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    timeval wait{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        for (const std::string& p : pieces) {
            send(fd, p.data(), p.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        shutdown(fd, SHUT_WR);
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

}  // namespace

// With the PROXY protocol the client a balancer names is the one logged and limited: either
// version, a header in pieces, several requests on one connection; a connection without a
// header, with a bad one, too slow with it or from an address not allowed to send one is closed
// unanswered.
TEST(Service, ThePROXYProtocolNamesTheClient) {
    Folder dir;
    const fs::path log = dir.path / "access.log";
    const std::string health = "GET /healthz?{} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto ask = [&health](const char* tag) { return Replace(health, "{}", tag); };
    std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    v2 += std::string("\xc6\x33\x64\x09\x0a\x00\x00\x01\x11\x5c\x00\x50", 12);  // 198.51.100.9
    const std::string v2Local("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
    {
        Program serve({"--port", "0", "--items", "100", "--log", log.string(), "--proxy-protocol",
                       "--request-deadline", "600"});
        const int port = PortOf(BaseOf(serve));
        ASSERT_GT(port, 0);
        struct Case {
            const char* tag;
            std::vector<std::string> pieces;
            int pauseMs;
            const char* loggedAs;  // null: closed unanswered
        };
        const std::string keptAlive = Replace(ask("kept1"), "Connection: close\r\n", "");
        const Case cases[] = {
            {"v1", {"PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\r\n" + ask("v1")}, 0, "203.0.113.7"},
            {"v1six",
             {"PROXY TCP6 2001:db8::7 2001:db8::1 5555 80\r\n" + ask("v1six")},
             0,
             "2001:db8::7"},
            {"v2", {v2 + ask("v2")}, 0, "198.51.100.9"},
            {"local", {v2Local + ask("local")}, 0, "127.0.0.1"},
            {"pieces",
             {"PROXY TCP4 203.0.", "113.8 10.0.0.1 5555 80\r\n", ask("pieces")},
             150,
             "203.0.113.8"},
            {"kept2",
             {"PROXY TCP4 203.0.113.9 10.0.0.1 5555 80\r\n" + keptAlive + ask("kept2")},
             0,
             "203.0.113.9"},
            {"none", {ask("none")}, 0, nullptr},
            {"bad", {"PROXY TCP4 999.1.1.1 10.0.0.1 1 80\r\n" + ask("bad")}, 0, nullptr},
            {"slow",
             {"PROXY TCP4 203.0", "", "", "", ".113.10 10.0.0.1 1 80\r\n" + ask("slow")},
             300,
             nullptr},
        };
        for (const Case& c : cases) {
            std::string reply = Exchange("127.0.0.1", port, c.pieces, c.pauseMs);
            EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0) == 0, c.loggedAs != nullptr) << c.tag << reply;
        }
        Get("http://127.0.0.1:" + std::to_string(port) + "/healthz?last");  // no header: refused
        const std::string text = FileOnceItHolds(log, "?kept2 ");
        ASSERT_FALSE(text.empty());
        for (const Case& c : cases) {
            size_t at = text.find(std::string("/healthz?") + c.tag + " ");
            EXPECT_EQ(at != std::string::npos, c.loggedAs != nullptr) << c.tag;
            if (at == std::string::npos || !c.loggedAs) continue;
            const size_t lineStart = text.rfind('\n', at) + 1;
            EXPECT_NE(
                text.substr(lineStart, at - lineStart).find(std::string(" ") + c.loggedAs + " GET"),
                std::string::npos)
                << c.tag;
        }
        EXPECT_NE(text.find("203.0.113.9 GET /healthz?kept1 "), std::string::npos);
        const std::string metrics = Exchange("127.0.0.1", port,
                                             {"PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\r\n" +
                                              Replace(ask("m"), "/healthz?m", "/metrics")});
        EXPECT_NE(metrics.find("\nquellot_proxy_header_refusals_total 4\n"), std::string::npos)
            << "none, bad, slow and the last";
    }
    // Only a trusted balancer may name clients when there is one.
    Program strict({"--port", "0", "--items", "100", "--quiet", "--proxy-protocol",
                    "--trusted-proxy", "127.0.0.2"});
    const int port = PortOf(BaseOf(strict));
    const std::string header = "PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\r\n" + ask("x");
    EXPECT_EQ(Exchange("127.0.0.1", port, {header}), "");
    EXPECT_EQ(Exchange("127.0.0.2", port, {header}).rfind("HTTP/1.1 200", 0), 0u);
}

// A request that arrives while no thread can take it (here: the whole process held still, as a
// machine under load does) counts its wait in its time: the log and the histogram say what the
// client waited, not only what the thread did.
TEST(Service, TimeWaitingForAThreadIsCounted) {
    Folder dir;
    const fs::path log = dir.path / "access.log";
    Program serve({"--port", "0", "--items", "100", "--log", log.string()});
    const std::string base = BaseOf(serve);
    ASSERT_FALSE(base.empty());
    Get(base + "healthz?warm");
    ASSERT_GT(serve.pid, 0);
    kill(serve.pid, SIGSTOP);
    // A stop takes effect when each thread is next scheduled: wait until all have.
    auto allStopped = [pid = serve.pid] {
        const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : fs::directory_iterator(tasks)) {
            std::ifstream stat(task.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            size_t close = text.rfind(')');
            if (close == std::string::npos || text.substr(close + 2, 1) != "T") return false;
        }
        return true;
    };
    for (int i = 0; i < 200 && !allStopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(allStopped());
    std::thread late([&] { Get(base + "healthz?held"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(serve.pid, SIGCONT);
    late.join();
    const std::string text = FileOnceItHolds(log, "?held ");
    const size_t at = text.find("/healthz?held ");
    ASSERT_NE(at, std::string::npos);
    // ... GET /healthz?held 200 100 703.2ms
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const double ms = std::stod(line.substr(line.rfind(' ') + 1));
    EXPECT_GE(ms, 500) << line;
    EXPECT_LT(ms, 5000) << line;
}

// Behind Debian's HAProxy sending the PROXY protocol, each client is known by its own address,
// not the balancer's, while health checks go straight to the health listener.
TEST(Service, BehindHAProxyThePROXYProtocolNamesTheClient) {
    Folder dir;
    const fs::path log = dir.path / "access.log";
    const int port = FreePort(), admin = FreePort(), front = FreePort();
    Program replica({"--port", std::to_string(port), "--items", "100", "--log", log.string(),
                     "--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--admin-listen",
                     "127.0.0.1:" + std::to_string(admin)});
    ASSERT_FALSE(BaseOf(replica).empty());
    Balancer haproxy(dir.path / "haproxy.cfg",
                     "defaults\n  mode http\n  timeout connect 2s\n  timeout client 10s\n"
                     "  timeout server 10s\nfrontend f\n  bind 127.0.0.1:" +
                         std::to_string(front) +
                         "\n  default_backend b\nbackend b\n  option httpchk GET /healthz\n"
                         "  server r1 127.0.0.1:" +
                         std::to_string(port) + " send-proxy-v2 check inter 200ms port " +
                         std::to_string(admin) + "\n");
    ASSERT_TRUE(haproxy.Answers("http://127.0.0.1:" + std::to_string(front) + "/", "ok 100 items"));
    for (const char* from : {"127.0.0.3", "127.0.0.4"})
        EXPECT_EQ(Exchange(from, front,
                           {std::string("GET /healthz?from-") + from +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"})
                      .rfind("HTTP/1.1 200", 0),
                  0u)
            << from;
    const std::string text = FileOnceItHolds(log, "?from-127.0.0.4 ");
    EXPECT_NE(text.find("127.0.0.3 GET /healthz?from-127.0.0.3 "), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.4 GET /healthz?from-127.0.0.4 "), std::string::npos) << text;
}

// The shipped HAProxy set-up in front of three replicas, under a steady load: one replica
// killed, then every one restarted in turn; no request fails.
TEST(Service, BehindHAProxyNoRequestFails) {
    Folder dir;
    const std::string db = (dir.path / "c.db").string();
    ASSERT_EQ(RunToEnd({"generate", "--items", "3000", "--catalogue", db}), 0);
    struct Replica {
        int port, admin;
        std::unique_ptr<Program> program;
    };
    std::vector<Replica> replicas(3);
    // Each replica its own copy of the catalogue, as on machines of their own.
    auto fileOf = [&](const Replica& r) {
        return (dir.path / ("r" + std::to_string(&r - replicas.data()) + ".db")).string();
    };
    auto start = [&](Replica& r) {
        if (!fs::exists(fileOf(r))) fs::copy_file(db, fileOf(r));
        r.program = std::make_unique<Program>(std::vector<std::string>{
            "--catalogue", fileOf(r), "--port", std::to_string(r.port), "--admin-listen",
            "127.0.0.1:" + std::to_string(r.admin), "--quiet", "--trusted-proxy", "127.0.0.1"});
        return !Started(*r.program).empty();
    };
    std::ifstream shipped(QUELLOT_SOURCE_DIR "/data/haproxy.cfg");
    std::string cfg((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(cfg.empty());
    const int front = FreePort();
    cfg = Replace(cfg, "bind :17878", "bind 127.0.0.1:" + std::to_string(front));
    cfg = Replace(cfg, "/run/haproxy-quellot.sock", (dir.path / "haproxy.sock").string());
    for (int i = 0; i < 3; ++i) {
        replicas[i].port = FreePort();
        replicas[i].admin = FreePort();
        cfg = Replace(cfg,
                      std::string("127.0.0.1:1788").append(std::to_string(i + 1)) +
                          " check port 1798" + std::to_string(i + 1),
                      "127.0.0.1:" + std::to_string(replicas[i].port) + " check port " +
                          std::to_string(replicas[i].admin));
        ASSERT_TRUE(start(replicas[i]));
    }
    Balancer haproxy(dir.path / "haproxy.cfg", cfg);
    const std::string base = "http://127.0.0.1:" + std::to_string(front) + "/";
    ASSERT_TRUE(haproxy.Answers(base, "ok 3000 items")) << "haproxy did not answer";
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, failed{0}, mixed{0}, pairs{0};
    std::mutex seenMutex;
    std::set<std::string> catalogues;  // the catalogues pages came from
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c)
        clients.emplace_back([&] {
            // A user reading page 1 and then page 2, as the window asks for them: the second
            // names the catalogue the first came from.
            HttpClient http;
            http.SetTotalTimeout(5000);
            std::string body;
            while (!stop) {
                http.SetRequestHeader("");
                const bool first = http.Get(SearchUrl(base, "连衣裙", 1), body);
                const std::string id = http.ResponseHeader(kCatalogueHeader);
                http.SetRequestHeader(std::string(kCatalogueHeader) + ": " + id);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));  // it is read
                const bool second = first && http.Get(SearchUrl(base, "连衣裙", 2), body);
                (first ? answered : failed)++;
                (second ? answered : failed)++;
                if (second) {
                    ++pairs;
                    mixed += http.ResponseHeader(kCatalogueHeader) != id;
                    std::lock_guard lock(seenMutex);
                    catalogues.insert(id);
                }
            }
        });
    auto settle = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); };
    settle();
    // The replica the load goes to (one client, one replica) killed mid-load, without a word;
    // started again, as its service manager would.
    auto searchesOf = [](const Replica& r) {
        const std::string m = Get("http://127.0.0.1:" + std::to_string(r.admin) + "/metrics");
        const std::string key = "quellot_requests_total{route=\"items\",status=\"200\"} ";
        const size_t at = m.find(key);
        return at == std::string::npos ? 0L : std::stol(m.substr(at + key.size()));
    };
    Replica* busiest = &replicas[0];
    for (Replica& r : replicas)
        if (searchesOf(r) > searchesOf(*busiest)) busiest = &r;
    ASSERT_GT(searchesOf(*busiest), 0);
    ASSERT_GT(busiest->program->pid, 0);
    kill(busiest->program->pid, SIGKILL);
    busiest->program->Wait();
    settle();
    ASSERT_TRUE(start(*busiest));
    settle();
    for (Replica& r : replicas) {      // a rolling restart
        ASSERT_GT(r.program->pid, 0);  // never kill(-1, ...)
        kill(r.program->pid, SIGTERM);
        r.program->Wait();
        ASSERT_TRUE(start(r));
        settle();  // its checks pass again before the next goes
    }
    for (Replica& r : replicas) kill(r.program->pid, SIGHUP);  // a reload: nothing changed
    settle();
    // A new catalogue rolled out one replica at a time: put in place whole, then reloaded.
    const std::string next = (dir.path / "next.db").string();
    ASSERT_EQ(RunToEnd({"generate", "--items", "3000", "--seed", "2", "--catalogue", next}), 0);
    for (Replica& r : replicas) {
        fs::copy_file(next, fileOf(r) + ".new");
        fs::rename(fileOf(r) + ".new", fileOf(r));
        kill(r.program->pid, SIGHUP);
        settle();
    }
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_GT(answered, 200);
    EXPECT_EQ(failed, 0);
    // No user saw page 2 from another catalogue than page 1, and the new one reached them.
    EXPECT_GT(pairs, 100);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(catalogues.size(), 2u);
}
