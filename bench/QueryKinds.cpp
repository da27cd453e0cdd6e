// The search's own cost by kind of query, at several catalogue sizes in one run: each kind with
// and without a category, on its first page and on page 99, every sort drawn in turn. Timed in
// process (ItemIndex::Search, as a request thread calls it), so the figures are the search's
// and not the HTTP path's, which is the same at every size.
//
// catalogue_bench kinds SIZE... [--queries N] [--previous BINARY]
//   Each size runs in a process of its own. --previous runs an earlier build of this benchmark
//   beside it, size by size, and prints its figures next to these, with the ratio.
// With 20000 among the sizes, each larger size's p95 is held against the goal of at most twice
// the 20000 items' p95 of the same row plus 5 ms.

#include "QueryKinds.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "ItemIndex.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct Dice {
    std::mt19937 engine;
    size_t Below(size_t n) { return static_cast<size_t>(engine() % n); }
};

// What a kind adds to a query; a category, the page and the sort are set around it.
struct Kind {
    const char* name;
    void (*shape)(ItemQuery&, Dice&);
};

const char* const kTwoCharacters[] = {"手机", "新款", "纯棉", "耳机", "qq", "t恤", "包邮", "男士"};
const char* const kLonger[] = {"连衣裙", "蓝牙耳机", "mp3", "电饭煲", "不存在的词", "雪纺连衣裙"};
const char* const kStockPhrases[] = {"七天无理由退换", "全国包邮", "好评如潮", "多功能",
                                     "大容量",         "升级版",   "品质保证"};
const char* const kAreas[] = {"浙江", "广东", "上海", "海外", "西藏"};

const Kind kKinds[] = {
    {"no filter", [](ItemQuery&, Dice&) {}},
    {"price range",
     [](ItemQuery& q, Dice& d) {
         q.minCents = static_cast<int64_t>(d.Below(300)) * 100;
         q.maxCents = *q.minCents + static_cast<int64_t>(100 + d.Below(3000)) * 100;
     }},
    {"credit range",
     [](ItemQuery& q, Dice& d) {
         q.minCredit = 1 + static_cast<int>(d.Below(12));
         q.maxCredit =
             q.minCredit + static_cast<int>(d.Below(static_cast<size_t>(21 - q.minCredit)));
     }},
    {"region", [](ItemQuery& q, Dice& d) { q.areas = {kAreas[d.Below(std::size(kAreas))]}; }},
    {"guarantee", [](ItemQuery& q, Dice&) { q.guaranteeOnly = true; }},
    {"word of 2 characters",
     [](ItemQuery& q, Dice& d) { q.words = {kTwoCharacters[d.Below(std::size(kTwoCharacters))]}; }},
    {"word of 3+ characters",
     [](ItemQuery& q, Dice& d) { q.words = {kLonger[d.Below(std::size(kLonger))]}; }},
    {"stock phrase",
     [](ItemQuery& q, Dice& d) { q.words = {kStockPhrases[d.Below(std::size(kStockPhrases))]}; }},
};

struct Row {
    std::string name;
    double p50 = 0, p95 = 0;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void MeasureSize(int items, int queries) {
    int64_t before = ResidentBytes();
    auto start = Clock::now();
    auto cat = std::make_unique<Catalogue>(items, 1);
    double generated = Since(start);
    int64_t withItems = ResidentBytes();
    start = Clock::now();
    auto index = std::make_unique<ItemIndex>(*cat);
    double built = Since(start);
    int64_t withIndex = ResidentBytes();
    std::printf(
        "size %d: generated in %.1f s; index built in %.2f s; resident: items %.0f B/item, "
        "index %.0f B/item\n",
        items, generated, built, static_cast<double>(withItems - before) / items,
        static_cast<double>(withIndex - withItems) / items);
    struct rusage use {};
    getrusage(RUSAGE_SELF, &use);
    std::printf("line build %.2f s, items %.0f B/item, index %.0f B/item, peak %.0f MB\n", built,
                static_cast<double>(withItems - before) / items,
                static_cast<double>(withIndex - withItems) / items,
                static_cast<double>(use.ru_maxrss) / 1024);

    // Categories as people pick them: a top-level or a second-level one, by how many items
    // they hold.
    Dice dice{std::mt19937(7)};
    for (const Kind& kind : kKinds)
        for (bool oneCategory : {false, true})
            for (int64_t page : {int64_t{1}, int64_t{99}}) {
                std::vector<double> ms;
                for (int n = 0; n < queries; ++n) {
                    ItemQuery q;
                    kind.shape(q, dice);
                    if (oneCategory) {
                        const Item& it = cat->Items()[dice.Below(cat->Items().size())];
                        q.cid = it.ancestors[1 + dice.Below(2)];
                        if (q.cid == 0) q.cid = it.ancestors[0];
                    }
                    q.sort = static_cast<size_t>(n) % kSortCount;
                    q.page = page;
                    auto t = Clock::now();
                    ItemPage found = index->Search(q);
                    ms.push_back(Since(t) * 1000);
                    if (found.total < 0) std::abort();
                }
                Row r{std::string(kind.name) + (oneCategory ? ", one category" : ", all") +
                          (page == 1 ? ", page 1" : ", page 99"),
                      Percentile(ms, 0.5), Percentile(ms, 0.95)};
                std::printf("line row %d %.4f %.4f %s\n", items, r.p50, r.p95, r.name.c_str());
                std::fflush(stdout);
            }
}

// One size measured by a run of the given build of this benchmark in a process of its own, so
// each size's memory is its own: its "line" figures, by row name.
struct Measured {
    std::map<std::string, Row> rows;
    std::vector<std::string> order;
    std::string build;  // build seconds, item and index bytes an item
    bool ok = false;
};

Measured RunChild(const std::string& binary, int size, int queries) {
    Measured out;
    std::string command =
        binary + " kinds " + std::to_string(size) + " --queries " + std::to_string(queries);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        int at = 0, used = 0;
        double p50 = 0, p95 = 0;
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (std::sscanf(line, "line row %d %lf %lf %n", &at, &p50, &p95, &used) == 3) {
            std::string name = text.substr(static_cast<size_t>(used));
            out.rows[name] = Row{name, p50, p95};
            out.order.push_back(name);
        } else if (text.rfind("line build ", 0) == 0) {
            out.build = text.substr(11);
        }
    }
    out.ok = pclose(pipe) == 0 && !out.rows.empty();
    return out;
}

}  // namespace

int RunQueryKinds(int argc, char** argv) {
    std::vector<int> sizes;
    int queries = 100;
    std::string previous;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--queries" && i + 1 < argc)
            queries = std::atoi(argv[++i]);
        else if (a == "--previous" && i + 1 < argc)
            previous = argv[++i];
        else
            sizes.push_back(std::atoi(a.c_str()));
    }
    if (sizes.empty() || queries < 1 ||
        std::any_of(sizes.begin(), sizes.end(), [](int s) { return s < 1; })) {
        std::fprintf(stderr,
                     "usage: catalogue_bench kinds SIZE... [--queries N] [--previous BINARY]\n");
        return 2;
    }
    if (sizes.size() == 1 && previous.empty()) {
        MeasureSize(sizes[0], queries);
        return 0;
    }
    // This build and the earlier one size by size, one after the other.
    char path[4096] = {};
    const std::string self(path, static_cast<size_t>(std::max<ssize_t>(
                                     0, readlink("/proc/self/exe", path, sizeof path - 1))));
    std::map<int, Measured> now, before;
    for (int size : sizes) {
        now[size] = RunChild(self, size, queries);
        if (!now[size].ok) {
            std::fprintf(stderr, "the run at %d items failed\n", size);
            return 1;
        }
        if (!previous.empty()) before[size] = RunChild(previous, size, queries);
    }
    std::printf("\nbuild s, items B/item, index B/item, peak resident MB:\n");
    for (int size : sizes)
        std::printf("  %d: %s%s%s\n", size, now[size].build.c_str(),
                    previous.empty() ? "" : "; previous: ",
                    previous.empty() ? "" : before[size].build.c_str());
    const bool goal = now.count(20000) && sizes.size() > 1;
    std::printf("\n| size | query | p50 ms | p95 ms |%s%s\n",
                previous.empty() ? "" : " previous p50 | previous p95 | p95 ratio |",
                goal ? " goal: ≤ 2x p95 at 20000 + 5 ms |" : "");
    int met = 0, missed = 0;
    for (int size : sizes)
        for (const std::string& name : now[size].order) {
            const Row& r = now[size].rows[name];
            std::printf("| %d | %s | %.3f | %.3f |", size, name.c_str(), r.p50, r.p95);
            if (!previous.empty()) {
                auto old = before[size].rows.find(name);
                if (old == before[size].rows.end())
                    std::printf(" — | — | — |");
                else
                    std::printf(" %.3f | %.3f | %.2fx |", old->second.p50, old->second.p95,
                                r.p95 / std::max(old->second.p95, 1e-6));
            }
            if (goal && size != 20000) {
                double bound = 2 * now[20000].rows[name].p95 + 5;
                bool ok = r.p95 <= bound;
                (ok ? met : missed)++;
                std::printf(ok ? " met (bound %.1f ms) |" : " missed by %.1f ms |",
                            ok ? bound : r.p95 - bound);
            }
            std::printf("\n");
        }
    if (goal) std::printf("goal met by %d rows, missed by %d\n", met, missed);
    return 0;
}
