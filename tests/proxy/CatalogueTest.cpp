// The catalogue database: indexed search against testing every item, feed imports, refused
// catalogue files, cacheable pictures.

#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "CatalogueStore.h"
#include "FeedImport.h"
#include "ItemIndex.h"
#include "Markup.h"
#include "ProtocolCodec.h"
#include "ServiceReplies.h"
#include "Taobaoke_Items.h"
#include "TestProxy.h"
#include "Text.h"

namespace fs = std::filesystem;

namespace {

const char* const kPid = "mm_27418305_0_0";

// Reads the file as raw bytes, with no newline translation. A file that cannot be opened gives an
// empty string. The refusal tests compare these bytes before and after an import to prove the
// database was not touched.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates or creates the file and writes the bytes as given. Nothing is reported when the write
// fails.
void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique suffix and creates
    // the folder there. Each test object therefore works in its own folder under the system
    // temporary folder.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "quellot-cat-XXXXXX").string();
        FPath = mkdtemp(tmpl.data());
    }
    // Removes the folder with everything a test left in it, databases and feeds included.
    ~TempDir() { fs::remove_all(FPath); }
    fs::path operator/(const std::string& name) const { return FPath / name; }

private:
    fs::path FPath;
};

// An empty body stands for no reply at all. A find on it then gives npos, so a check that expects
// a phrase fails rather than crashing.
std::string Fetch(const ProxyServer& proxy, const char* path) {
    httplib::Client client("127.0.0.1", proxy.Port());
    auto reply = client.Get(path);
    return reply ? reply->body : std::string();
}

// What another program that knows SQLite does to the file, its checks turned off: "" or why it
// failed, and how many rows the last statement changed.
std::string ExecSql(const fs::path& file, const std::string& sql, int* changes = nullptr) {
    sqlite3* writer = nullptr;
    std::string why;
    if (sqlite3_open(file.c_str(), &writer) != SQLITE_OK ||
        sqlite3_exec(writer, ("PRAGMA ignore_check_constraints = ON;" + sql).c_str(), nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        why = sqlite3_errmsg(writer);
    // sqlite3_changes counts rows changed by the most recent INSERT, UPDATE or DELETE. For an
    // empty statement it stays 0, which the rules-breaking test expects.
    if (changes) *changes = sqlite3_changes(writer);
    // The handle is closed on every path, including after a failed open or exec.
    sqlite3_close(writer);
    return why;
}

// A new file holding a generated catalogue.
bool SaveGenerated(const fs::path& file, int items, uint32_t seed) {
    // CreateNew refuses a file that already exists, as the last file test shows. So this only
    // succeeds on a fresh name, and the same seed always gives the same catalogue.
    std::string error;
    auto store = CatalogueStore::Open(file.string(), CatalogueStore::Mode::CreateNew, error);
    return store && store->Save(Catalogue(items, seed), error);
}

std::unique_ptr<CatalogueStore> OpenStore(const fs::path& file, CatalogueStore::Mode mode) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions
    // returning void. Callers ASSERT on the pointer they get back.
    std::string error;
    auto store = CatalogueStore::Open(file.string(), mode, error);
    EXPECT_TRUE(store) << error;
    return store;
}

// A piece of a title: whole characters from a random one on, ASCII letters in random case.
std::string PartOfTitle(const std::string& title, std::mt19937& dice) {
    // A byte whose top two bits are 10 continues a UTF-8 character; every other byte starts one.
    // Cutting only at these offsets keeps every piece valid UTF-8.
    std::vector<size_t> starts;  // where each character starts
    for (size_t i = 0; i < title.size(); ++i)
        if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80) starts.push_back(i);
    // The end offset is added as a last start, so starts[k + 1] always closes character k. The
    // title must hold at least one character.
    starts.push_back(title.size());
    size_t from = dice() % (starts.size() - 1);
    // The piece covers one to four characters, stopping at the title's end. For "手机壳", starts is
    // {0, 3, 6, 9}. With from = 2 and dice giving 3, to is min(3, 6) = 3, so the piece is bytes 6
    // to 9: 壳.
    size_t to = std::min(starts.size() - 1, from + 1 + dice() % 4);
    std::string part = title.substr(starts[from], starts[to] - starts[from]);
    // std::isalpha on an unsigned char is true only for ASCII letters in the default C locale. The
    // bytes of Chinese characters are left as they are, and only Latin letters get a mixed case.
    for (char& c : part)
        if (std::isalpha(static_cast<unsigned char>(c)) && dice() % 2)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return part;
}

std::vector<int64_t> Ids(const ItemPage& page) {
    std::vector<int64_t> ids;
    // Ids are kept in page order, so comparing two vectors checks the order of the page as well as
    // its members.
    for (const Item* it : page.items) ids.push_back(it->num_iid);
    return ids;
}

// Sample feeds in the source tree. QUELLOT_SOURCE_DIR comes from the build.
const fs::path kFeeds = fs::path(QUELLOT_SOURCE_DIR) / "data" / "feeds";

}  // namespace

// Every way the index can find a page, each word checked per search or kept for the
// generation: all must give what testing every item gives.
std::vector<std::unique_ptr<ItemIndex>> EveryWayOfIndexing(const Catalogue& cat) {
    using Way = ItemIndexTuning::PageWay;
    // Four indexes over the same catalogue, differing only in their tuning. Each one's place in
    // this list is the "way" number that the failure messages report.
    std::vector<std::unique_ptr<ItemIndex>> out;
    for (auto [way, checked] : {std::pair{Way::Cheapest, uint64_t{20000}},
                                {Way::Lookup, 0},
                                {Way::Bits, 0},
                                {Way::Ranks, 30}})
        out.push_back(std::make_unique<ItemIndex>(
            cat, ItemIndexTuning{.pageWay = way, .titlesCheckedPerSearch = checked}));
    return out;
}

// Random combinations of every filter and sort, answered by the indexes and by testing every
// item in turn, must agree on the total and on every item of the page.
TEST(ItemIndex, AgreesWithTestingEveryItem) {
    std::string error;
    // The catalogue is saved into an in-memory database and read back. The indexes are therefore
    // built from what Load gives, not from the generated object.
    auto store = CatalogueStore::Open(":memory:", CatalogueStore::Mode::ReadOnly, error);
    ASSERT_TRUE(store && store->Save(Catalogue(6000, 11), error)) << error;
    Catalogue cat;
    ASSERT_TRUE(store->Load(cat, error)) << error;
    auto indexes = EveryWayOfIndexing(cat);

    // The list mixes words found in many titles, one single character, the same Latin word in two
    // cases, a word in no title and a lone letter.
    const char* const words[] = {"手机", "连衣裙",     "新款", "裙",         "qq",  "QQ",
                                 "Mp3",  "雪纺连衣裙", "男",   "不存在的词", "T恤", "u"};
    const char* const areas[] = {"浙江", "广州", "上海", "海外", "火星"};
    // A fixed seed makes every run draw the same 600 queries, so a failing round number can be
    // reproduced.
    std::mt19937 dice(5);
    // Gives a number from 0 to n - 1; n must be above 0.
    auto below = [&dice](size_t n) { return static_cast<size_t>(dice() % n); };
    // Keywords as people type them: Chinese and Latin run together, full-width letters.
    const char* const typed[] = {"手机壳iphone", "qq手机", "T恤男", "ｑｑ", "Ｔ恤", "mp3新款"};
    // Half the words come from the list. The other half are pieces of a real title, which keeps
    // many queries from coming back empty.
    auto word = [&]() -> std::string {
        if (below(2)) return words[below(std::size(words))];
        return PartOfTitle(cat.Items()[below(cat.Items().size())].title, dice);
    };
    int nonEmpty = 0;
    for (int round = 0; round < 600; ++round) {
        ItemQuery q;
        // A third of the queries narrow to a random category of the catalogue.
        if (below(3) == 0) q.cid = cat.Categories()[below(cat.Categories().size())].cid;
        for (size_t n = below(3); n > 0; --n) q.words.push_back(word());
        // In a quarter of the queries, KeywordWords splits a typed keyword, and its parts are
        // added to the words.
        if (below(4) == 0)
            for (const std::string& w : KeywordWords(typed[below(std::size(typed))]))
                q.words.push_back(w);
        // In a quarter of the queries, one or two regions are drawn, "火星" among them, which no
        // item is in.
        for (size_t n = below(4) == 0 ? 1 + below(2) : 0; n > 0; --n)
            q.areas.push_back(areas[below(std::size(areas))]);
        // The two price bounds are drawn independently, so the minimum can exceed the maximum and
        // match nothing.
        if (below(3) == 0) q.minCents = static_cast<int64_t>(below(20000));
        if (below(3) == 0) q.maxCents = static_cast<int64_t>(below(200000));
        // Credit runs from a minimum of 1 to 10 up to ten levels above it. The maximum can
        // therefore pass 20.
        q.minCredit = 1 + static_cast<int>(below(10));
        q.maxCredit = q.minCredit + static_cast<int>(below(11));
        q.guaranteeOnly = below(2) == 0;
        q.sort = below(kSortCount);
        // A quarter of the queries ask for a later page, up to page 30, often beyond the last.
        q.page = below(4) == 0 ? 1 + static_cast<int64_t>(below(30)) : 1;
        ItemPage expected = ScanItems(cat, q);
        for (size_t way = 0; way < indexes.size(); ++way) {
            ItemPage got = indexes[way]->Search(q);
            // Totals are compared first. The item ids then have to match in the scan's order.
            ASSERT_EQ(got.total, expected.total) << "round " << round << ", way " << way;
            ASSERT_EQ(Ids(got), Ids(expected)) << "round " << round << ", way " << way;
        }
        nonEmpty += !expected.items.empty();
    }
    // Without this floor, indexes that return nothing could pass by agreeing only on empty pages.
    EXPECT_GT(nonEmpty, 150);  // the cases reach past empty pages
    // Queries no request can make: an unknown category, an empty word, a word cut inside a
    // character (the first two bytes of a title's first Chinese character).
    ItemQuery unknown, emptyWord, cutWord;
    unknown.cid = -1;
    emptyWord.words = {""};
    const std::string& title = cat.Items()[0].title;
    size_t chinese = 0;
    while (static_cast<unsigned char>(title[chinese]) < 0x80) ++chinese;
    cutWord.words = {title.substr(chinese, 2)};
    for (const ItemQuery& q : {unknown, emptyWord, cutWord}) {
        EXPECT_EQ(ScanItems(cat, q).total, 0);
        for (const auto& index : indexes) EXPECT_EQ(index->Search(q).total, 0);
    }
}

// A catalogue whose counts are known by construction: 4000 items, item i in category 11 (under
// 1) for i < 40, in 1 below 2000 and in 2 from there; price i%1000 yuan and one cent; credit
// 1 + i%20; the guarantee for even i; 浙江 for every fourth, 上海 for the rest; every title a
// stock phrase, a rarer one for every hundredth.
Catalogue CountedCatalogue() {
    Catalogue cat;
    // Category 11 hangs under 1. Both 1 and 2 are top-level, with parent 0.
    cat.AddCategory(1, 0, "一", 1);
    cat.AddCategory(2, 0, "二", 2);
    cat.AddCategory(11, 1, "一一", 1);
    for (int i = 0; i < 4000; ++i) {
        Item it;
        // Item ids run from 1000 to 4999.
        it.num_iid = 1000 + i;
        // Titles with i a multiple of 100 get the rarer phrase in front: 40 of the 4000.
        it.title = std::string(i % 100 == 0 ? "七天无理由退换 " : "") + "手机 全国包邮 " +
                   std::to_string(i);
        // For example, i = 39 gives 3901 cents. Every price ends in one cent, which puts the range
        // bounds in the cases exactly on a price.
        it.priceCents = (i % 1000) * 100 + 1;
        // Items 0 to 39 go to 11 and 40 to 1999 to 1, so category 1 with its child holds 2000
        // items.
        it.cid = i < 40 ? 11 : i < 2000 ? 1 : 2;
        it.sellerId = i % 7 + 1;
        it.nick = "店" + std::to_string(i % 7);
        // Each of the 20 levels is held by exactly 200 items.
        it.credit = 1 + i % 20;
        it.guarantee = i % 2 == 0;
        it.location = i % 4 == 0 ? "浙江 杭州" : "上海";
        // Volume and the commission fields vary with i in different cycles, so each sort order
        // puts the items in a different sequence.
        it.volume = (i * 7919) % 500;
        it.commissionNum = i % 13;
        it.commissionCents = (i % 37) * 10;
        it.commissionVolumeCents = (i * 31) % 1000;
        it.commissionRateBp = 500;
        cat.AddItem(it);
    }
    std::string error;
    // Finish must succeed before the catalogue can be indexed. A failure is reported and the
    // catalogue is returned anyway.
    EXPECT_TRUE(cat.Finish(error)) << error;
    return cat;
}

// Each kind of query at its edges: totals known beforehand, pages as the scan has them, in
// every sort order and every way of indexing.
TEST(ItemIndex, EachKindOfQueryAtItsEdges) {
    Catalogue cat = CountedCatalogue();
    auto indexes = EveryWayOfIndexing(cat);
    struct Case {
        const char* what;
        std::function<void(ItemQuery&)> ask;
        int64_t total;
        size_t onPage;
    };
    // The totals follow from CountedCatalogue, and a page holds 40. So 4000 items fill pages 1 to
    // 100, and page 101 is empty.
    const Case cases[] = {
        {"everything, page 99", [](ItemQuery& q) { q.page = 99; }, 4000, 40},
        {"everything, the last page", [](ItemQuery& q) { q.page = 100; }, 4000, 40},
        {"everything, past the last page", [](ItemQuery& q) { q.page = 101; }, 4000, 0},
        {"a category of exactly 40", [](ItemQuery& q) { q.cid = 11; }, 40, 40},
        {"its second page", [](ItemQuery& q) { q.cid = 11, q.page = 2; }, 40, 0},
        {"a parent counts its child's items", [](ItemQuery& q) { q.cid = 1; }, 2000, 40},
        {"an unknown category", [](ItemQuery& q) { q.cid = 3; }, 0, 0},
        {"a stock phrase in every title, page 99",
         [](ItemQuery& q) { q.words = {"全国包邮"}, q.page = 99; }, 4000, 40},
        {"a phrase in exactly 40 titles", [](ItemQuery& q) { q.words = {"七天无理由退换"}; }, 40,
         40},
        {"a word of two characters",
         [](ItemQuery& q) {
             // Both words must be in the same title. Every title holds both, so all 4000 match.
             q.words = {"手机", "包邮"};
         },
         4000, 40},
        {"a word in no title", [](ItemQuery& q) { q.words = {"不存在的词"}; }, 0, 0},
        {"characters that occur but never together", [](ItemQuery& q) { q.words = {"机手"}; }, 0,
         0},
        {"a price range of 40 yuan", [](ItemQuery& q) { q.minCents = 0, q.maxCents = 3901; }, 160,
         40},
        {"a price range above every price", [](ItemQuery& q) { q.minCents = 100000; }, 0, 0},
        {"a price range turned round", [](ItemQuery& q) { q.minCents = 50000, q.maxCents = 100; },
         0, 0},
        {"one credit level", [](ItemQuery& q) { q.minCredit = q.maxCredit = 5; }, 200, 40},
        {"credit above every level", [](ItemQuery& q) { q.minCredit = 21; }, 0, 0},
        {"a credit range turned round", [](ItemQuery& q) { q.minCredit = 9, q.maxCredit = 3; }, 0,
         0},
        {"a region", [](ItemQuery& q) { q.areas = {"浙江"}; }, 1000, 40},
        {"two regions",
         [](ItemQuery& q) {
             // Two regions match an item in either one. Together they cover every item.
             q.areas = {"浙江", "上海"};
         },
         4000, 40},
        {"an unknown region", [](ItemQuery& q) { q.areas = {"火星"}; }, 0, 0},
        {"the guarantee, page 50", [](ItemQuery& q) { q.guaranteeOnly = true, q.page = 50; }, 2000,
         40},
        {"the guarantee, page 99", [](ItemQuery& q) { q.guaranteeOnly = true, q.page = 99; }, 2000,
         0},
        {"every filter at once: exactly 40",
         [](ItemQuery& q) {
             // Category 2 gives i from 2000 to 3999. The price bound keeps i % 1000 at 79 or
             // below, which leaves 160 items. The guarantee halves that to 80, and 上海 keeps i % 4
             // == 2, leaving 40. Credit 2 to 20 excludes i % 20 == 0, which i % 4 == 2 already
             // rules out, so 40 remain.
             q.cid = 2, q.words = {"手机"}, q.minCents = 0, q.maxCents = 7901;
             q.guaranteeOnly = true, q.areas = {"上海"}, q.minCredit = 2, q.maxCredit = 20;
         },
         40, 40},
        {"filters that exclude each other",
         [](ItemQuery& q) { q.words = {"七天无理由退换"}, q.areas = {"上海"}; }, 0, 0},
    };
    for (const Case& c : cases)
        for (size_t sort = 0; sort < kSortCount; ++sort) {
            ItemQuery q;
            c.ask(q);
            q.sort = sort;
            ItemPage expected = ScanItems(cat, q);
            // Checking the scan against the table first tells a wrong expectation apart from a
            // wrong index.
            EXPECT_EQ(expected.total, c.total) << c.what;  // the table itself is right
            for (size_t way = 0; way < indexes.size(); ++way) {
                ItemPage got = indexes[way]->Search(q);
                EXPECT_EQ(got.total, c.total) << c.what << ", sort " << sort << ", way " << way;
                // The size of the page is checked against the table as well as the ids against the
                // scan.
                EXPECT_EQ(got.items.size(), c.onPage) << c.what << ", sort " << sort;
                EXPECT_EQ(Ids(got), Ids(expected))
                    << c.what << ", sort " << sort << ", way " << way;
            }
        }
}

TEST(CatalogueFile, AFileOfTheFormatBeforeIsReadAndUpgradedWhenWritten) {
    // Format 1 kept a trigram index of the titles that nothing read: a file of it is served
    // as it is, and loses the index, pages and all, the first time an import writes it.
    TempDir dir;
    const fs::path db = dir / "c.db";
    ASSERT_TRUE(SaveGenerated(db, 3000, 2));
    auto exec = [&](const char* sql) { EXPECT_EQ(ExecSql(db, sql), "") << sql; };
    // Builds a format 1 file by hand: an external-content FTS5 trigram table over item titles,
    // filled by 'rebuild'. VACUUM makes the file size reflect the index.
    exec(
        "CREATE VIRTUAL TABLE item_title USING fts5(title, content='item', "
        "content_rowid='num_iid', tokenize='trigram');"
        "INSERT INTO item_title(item_title) VALUES('rebuild'); PRAGMA user_version = 1; VACUUM");
    const auto withIndex = fs::file_size(db);
    Catalogue before;
    std::string error;
    // A read-only open of the old format loads every item without changing the file.
    ASSERT_TRUE(OpenStore(db, CatalogueStore::Mode::ReadOnly)->Load(before, error)) << error;
    ASSERT_EQ(before.Items().size(), 3000u);
    {
        // The store is scoped so that it is closed before the file's size is measured again.
        auto store = OpenStore(db, CatalogueStore::Mode::ReadWrite);
        ASSERT_TRUE(store && store->Compact(error)) << error;
    }
    const auto without = fs::file_size(db);
    // The file must shrink by more than a tenth. A file of 1,000,000 bytes must end below 900,000.
    EXPECT_LT(without * 10, withIndex * 9) << without << " of " << withIndex;
    Catalogue after;
    ASSERT_TRUE(OpenStore(db, CatalogueStore::Mode::ReadOnly)->Load(after, error)) << error;
    EXPECT_EQ(after.Items().size(), 3000u);
    exec("PRAGMA user_version = 3");  // a format from later is refused by name
    std::string why;
    EXPECT_FALSE(CatalogueStore::Open(db.string(), CatalogueStore::Mode::ReadOnly, why));
    EXPECT_NE(why.find("catalogue format 3"), std::string::npos) << why;
}

TEST(CatalogueFile, RowsAnotherProgramWroteAgainstTheRulesAreLeftOutAndCounted) {
    TempDir dir;
    const fs::path db = dir / "c.db";
    ASSERT_TRUE(SaveGenerated(db, 300, 3));
    // What a tool that knows SQLite but not the catalogue's rules may write, one item or one
    // category a case, with the file's own checks turned off where it has them.
    const struct {
        const char* sql;
        int items, categories;
    } cases[] = {
        {"UPDATE item SET title = x'41FF42' WHERE num_iid = (SELECT MIN(num_iid) FROM item)", 1, 0},
        {"UPDATE item SET nick = 'a' || char(7) WHERE num_iid = (SELECT MAX(num_iid) FROM item)", 1,
         0},
        {"UPDATE item SET credit = 21 WHERE num_iid = (SELECT MIN(num_iid) + 1 FROM item)", 1, 0},
        {"UPDATE item SET price_cents = -1 WHERE num_iid = (SELECT MIN(num_iid) + 2 FROM item)", 1,
         0},
        {"UPDATE item SET volume = -5 WHERE num_iid = (SELECT MIN(num_iid) + 3 FROM item)", 1, 0},
        {"UPDATE item SET click_url = 'javascript:x' WHERE num_iid = (SELECT MIN(num_iid) + 4 "
         "FROM item)",
         1, 0},
        // A leaf category whose parent is itself, and one whose parent is gone: they and
        // their items go, as does one named with a line break.
        {"UPDATE category SET parent_cid = cid WHERE cid = (SELECT MAX(cid) FROM category)", -1, 1},
        {"UPDATE category SET parent_cid = 99999999 WHERE cid = (SELECT MAX(cid) - 1 FROM "
         "category)",
         -1, 1},
        {"UPDATE category SET name = 'a' || char(10) || 'b' WHERE cid = (SELECT MAX(cid) - 2 "
         "FROM category)",
         -1, 1},
        {"", 0, 0},  // the file as saved: nothing left out
    };
    std::string error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Each case starts from a fresh copy of the saved file, so one case's change never carries
        // into the next.
        fs::copy_file(db, dir / "case.db", fs::copy_options::overwrite_existing);
        int changed = 0;
        ASSERT_EQ(ExecSql(dir / "case.db", c.sql, &changed), "");
        // Exactly one changed row proves that the case's WHERE clause hit something. The empty
        // statement changes none.
        ASSERT_EQ(changed, c.sql[0] ? 1 : 0);
        auto store = OpenStore(dir / "case.db", CatalogueStore::Mode::ReadOnly);
        Catalogue loaded;
        ASSERT_TRUE(store->Load(loaded, error)) << error;
        const Catalogue::LeftOut& out = loaded.RowsLeftOut();
        EXPECT_EQ(out.categories, c.categories);
        if (c.items >= 0) {
            EXPECT_EQ(out.items, c.items);
        }
        // Every one of the 300 items is either served or counted as left out.
        EXPECT_EQ(static_cast<int64_t>(loaded.Items().size()) + out.items, 300);
        // out.first describes the first row left out. It is empty only for the untouched file.
        EXPECT_EQ(out.first.empty(), c.sql[0] == 0) << out.first;
        // What is served keeps the rules: every item valid text in a category on the tree.
        for (const Item& it : loaded.Items()) {
            ASSERT_TRUE(IsValidUtf8(it.title) && it.credit >= 1 && it.credit <= 20 &&
                        it.priceCents >= 0 && it.volume >= 0)
                << it.num_iid;
            ASSERT_TRUE(loaded.Find(it.cid)) << it.num_iid;
        }
    }
    // The service says so.
    auto proxy = StartTestProxy({.catalogue = (dir / "case.db").string()});
    EXPECT_EQ(Fetch(*proxy, "/healthz").find("left out"), std::string::npos);
    // bad.db gets only the first case, the invalid title.
    fs::copy_file(db, dir / "bad.db");
    ASSERT_EQ(ExecSql(dir / "bad.db", cases[0].sql), "");
    proxy = StartTestProxy({.catalogue = (dir / "bad.db").string()});
    const std::string health = Fetch(*proxy, "/healthz");
    EXPECT_NE(health.find("left out 1 items and 0 categories that break the rules (item "),
              std::string::npos)
        << health;
    EXPECT_NE(Fetch(*proxy, "/metrics").find("quellot_catalogue_items_left_out 1\n"),
              std::string::npos);
}

TEST(FeedImport, AddsUpdatesAndServesTheItems) {
    TempDir dir;
    auto store = OpenStore(dir / "c.db", CatalogueStore::Mode::ReadWrite);
    ASSERT_TRUE(store);
    ImportCount count;
    std::string error;
    // The count is reported per call. The second import shows 1 added, not 6.
    ASSERT_TRUE(ImportFeed((kFeeds / "example.csv").string(), *store, count, error)) << error;
    EXPECT_EQ(count.rows, 5);
    EXPECT_EQ(count.added, 5);
    ASSERT_TRUE(ImportFeed((kFeeds / "example.jsonl").string(), *store, count, error)) << error;
    EXPECT_EQ(count.added, 1);
    EXPECT_EQ(count.updated, 1);
    // The store is closed before the proxy opens the same file.
    store.reset();

    auto proxy = StartTestProxy({.catalogue = (dir / "c.db").string()});
    const Catalogue& cat = proxy->Items();
    ASSERT_EQ(cat.Items().size(), 6u);
    const Item* shirt = cat.FindItem(20000002);
    ASSERT_TRUE(shirt);
    EXPECT_EQ(shirt->title, "简约纯棉T恤 男女同款 夏季");
    EXPECT_EQ(shirt->priceCents, 3590);
    const Item* dress = cat.FindItem(20000001);
    ASSERT_TRUE(dress);
    // The path made three levels, the top one named as the client's pictures know it.
    const Category* leaf = cat.Find(dress->cid);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->name, "雪纺连衣裙");
    // Two steps up from the leaf reach the top of the three levels made from the feed's category
    // path.
    const Category* top = cat.Find(cat.Find(leaf->parent_cid)->parent_cid);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, "女装/女士精品");
    EXPECT_EQ(top->parent_cid, 0);

    // A two-character word, through the client.
    Tbk_Items_Cond cond = StartUpConditions(proxy->BaseUrl(), kPid);
    cond.start_credit = "1heart";
    // The client's conditions are in GBK, so the keyword is converted before the search.
    cond.keyword = Utf8ToGbk("手机");
    TTaobaoke_Items client;
    ATbk_Items_Info* table = nullptr;
    ASSERT_TRUE(client.GetItems(cond, {}, table));
    EXPECT_EQ((*table)[0].total_results, "2");
    std::map<std::string, const Tbk_Items_Info*> byId;
    // Results are keyed by id, so the check does not depend on the order of the page.
    for (int i = 0; i < 2; ++i) byId[(*table)[i].num_iid] = &(*table)[i];
    ASSERT_EQ(byId.count("20000003"), 1u);
    ASSERT_EQ(byId.count("20000004"), 1u);
    // Addresses from the feed are kept; the others are the service's own.
    EXPECT_EQ(byId["20000004"]->pic_url, "https://img.example.com/20000004.jpg");
    EXPECT_EQ(byId["20000003"]->pic_url, proxy->BaseUrl() + "pic/20000003.jpg");
    EXPECT_EQ(byId["20000003"]->click_url, "https://shop.example.com/item/20000003");
    // The title reaches the client highlighted, escaped and converted to GBK.
    EXPECT_EQ(byId["20000004"]->title,
              Utf8ToGbk("<span class=h>手机</span>壳 &quot;防摔&quot; 透明硅胶"));
    // Texts reach the result page as HTML: markup from a feed arrives as text.
    EXPECT_EQ(HighlightTitle("<b onclick='x'>&手机</b>", {"手机"}),
              "&lt;b onclick=&#39;x&#39;&gt;&amp;<span class=h>手机</span>&lt;/b&gt;");
    EXPECT_EQ(HtmlText("A&B <i>"), "A&amp;B &lt;i&gt;");
    EXPECT_EQ(byId["20000004"]->commission, "1.98");  // 20 % of 9.90, as none was given
}

TEST(FeedImport, RefusesABadRowAndLeavesTheCatalogueAsItWas) {
    const std::string header =
        "num_iid,title,nick,price,category,guarantee,seller_credit_score,item_location\n";
    // This row's id must never appear after a refused import. That proves the good rows before a
    // bad one are discarded with it.
    const std::string good = "30000001,好物,店,1.00,男装 > T恤,true,3,上海\n";
    struct Case {
        const char* label;
        const char* file;
        std::string feed;
        const char* where;  // "file:line: reason", the reason's start
    };
    const Case cases[] = {
        {"missing column", "a.csv", "num_iid,title,nick,price,category\n1,a,b,1,c\n",
         ":1: missing column seller_credit_score"},
        {"price not a number", "a.csv", header + good + "30000002,t,n,12元,男装,true,3,上海\n",
         ":3: price '12元'"},
        {"too many decimals", "a.csv", header + "30000002,t,n,1.005,男装,true,3,上海\n",
         ":2: price '1.005'"},
        {"credit out of range", "a.csv",
         header + good + "30000003,好物,店,1.00,男装,true,3,上海\n" +
             "30000002,t,n,1,男装,true,21,上海\n",
         ":4: seller_credit_score '21'"},
        {"invalid UTF-8", "a.csv", header + "30000002,t\xC3\x28,n,1,男装,true,3,上海\n",
         ":2: not valid UTF-8"},
        // 新款 in GBK: the hint names the way to read it.
        {"a GBK feed", "a.csv", header + "30000002,\xD0\xC2\xBF\xEE,n,1,男装,true,3,上海\n",
         ":2: not valid UTF-8 (it reads as GBK: import it with --encoding gbk)"},
        {"negative price", "a.csv", header + "30000002,t,n,-0.50,男装,true,3,上海\n",
         ":2: price '-0.50' is not an amount"},
        {"negative volume", "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location,volume\n"
         "30000002,t,n,1,男装,3,上海,-0\n",
         ":2: volume '-0' is not a whole number"},
        {"text after a closing quote", "a.csv",
         header + "30000002,\"abc\"def,n,1,男装,true,3,上海\n", ":2: text after a closing quote"},
        {"quote inside a field", "a.csv", header + "30000002,ab\"c,n,1,男装,true,3,上海\n",
         ":2: a quote inside a field that does not start with one"},
        {"num_iid twice in one feed", "a.csv",
         header + good + "30000004,x,y,2,男装,true,3,上海\n" + good,
         ":4: num_iid 30000001 is given again (first on line 2)"},
        {"commission volume beyond 64 bits", "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location,commission_rate,"
         "commission_num\n30000002,t,n,100000000000,男装,3,上海,100,1000000000000\n",
         ":2: commission_volume (commission times commission_num) is too large"},
        {"unknown column", "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location,colour\n"
         "30000002,t,n,1,男装,3,上海,red\n",
         ":1: unknown column 'colour'"},
        {"JSON amount too precise", "a.jsonl",
         "{\"num_iid\":30000002,\"title\":\"t\",\"nick\":\"n\",\"price\":12.345,"
         "\"category\":\"男装\",\"seller_credit_score\":3,\"item_location\":\"上海\"}\n",
         ":1: price '12.345' is not an amount"},
        {"field missing in a row", "a.csv", header + "30000002,t,n,1,男装,true,3\n",
         ":2: 7 fields where the header has 8"},
        {"quote never closed", "a.csv", header + good + "30000002,\"t,n,1,男装,true,3,上海\n",
         ":3: a quoted field is never closed"},
        {"script address", "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location,click_url\n"
         "30000002,t,n,1,男装,3,上海,javascript:alert(1)\n",
         ":2: click_url is not an http or https address"},
        {"four levels", "a.csv", header + "30000002,t,n,1,a > b > c > d,true,3,上海\n",
         ":2: category has more than three levels"},
        {"guarantee word", "a.csv", header + "30000002,t,n,1,男装,yes,3,上海\n",
         ":2: guarantee 'yes'"},
        {"empty title", "a.csv", header + "30000002,,n,1,男装,true,3,上海\n", ":2: missing title"},
        {"not JSON", "a.jsonl",
         "{\"num_iid\":30000002,\"title\":\"t\",\"nick\":\"n\",\"price\":1,\"category\":\"男装\","
         "\"seller_credit_score\":3,\"item_location\":\"上海\"}\n{oops\n",
         ":2: not a JSON object"},
        {"unknown JSON field", "a.jsonl", "{\"num_iid\":1,\"prize\":3}\n",
         ":1: unknown field 'prize'"},
        {"JSON without a field", "a.jsonl",
         "{\"num_iid\":30000002,\"title\":\"t\",\"nick\":\"n\",\"category\":\"男装\","
         "\"seller_credit_score\":3,\"item_location\":\"上海\"}\n",
         ":1: missing price"},
    };
    TempDir dir;
    const fs::path db = dir / "c.db";
    {
        auto store = OpenStore(db, CatalogueStore::Mode::ReadWrite);
        ASSERT_TRUE(store);
        ImportCount count;
        std::string error;
        ASSERT_TRUE(ImportFeed((kFeeds / "example.csv").string(), *store, count, error)) << error;
    }
    // The bytes of the catalogue after the one good import, against which every refused import is
    // compared.
    const std::string before = ReadAll(db);
    for (const Case& c : cases) {
        const fs::path feed = dir / c.file;
        // Overwrites the feed file of the same name for each case.
        WriteAll(feed, c.feed);
        auto store = OpenStore(db, CatalogueStore::Mode::ReadWrite);
        ASSERT_TRUE(store);
        ImportCount count;
        std::string error;
        EXPECT_FALSE(ImportFeed(feed.string(), *store, count, error)) << c.label;
        // rfind at 0 equals 0 only when the error starts with the feed's path followed by the
        // case's expected text.
        EXPECT_EQ(error.rfind(feed.string() + c.where, 0), 0u) << c.label << ": " << error;
        Catalogue cat;
        ASSERT_TRUE(store->Load(cat, error)) << error;
        // Still the five items of example.csv.
        EXPECT_EQ(cat.Items().size(), 5u) << c.label;
        EXPECT_FALSE(cat.FindItem(30000001)) << c.label;
        // The store is closed before the file is read, so the byte comparison sees what is on
        // disk.
        store.reset();
        EXPECT_TRUE(ReadAll(db) == before) << c.label;
    }
}

// What spreadsheets and other shops' exports bring is read as meant, with the value unchanged.
TEST(FeedImport, ReadsSpreadsheetHabitsWithoutChangingAValue) {
    struct Case {
        const char* label;
        const char* file;
        std::string feed;
        FeedOptions options;
        std::function<void(const Item&, const ImportCount&)> check;
    };
    // Seven columns without guarantee. Each case adds its own extra column or values.
    const std::string row = "30000002,t,n,1,男装,3,上海";
    const Case cases[] = {
        {"headers in capitals, TRUE",
         "a.csv",
         "NUM_IID,Title,Nick,Price,Category,Seller_Credit_Score,Item_Location,Guarantee\n" + row +
             ",TRUE\n",
         {},
         [](const Item& it, const ImportCount&) { EXPECT_TRUE(it.guarantee); }},
        {"an extra column set aside",
         "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location,colour\n" + row +
             ",red\n",
         {FeedLines::Encoding::Utf8, true},
         [](const Item& it, const ImportCount& count) {
             EXPECT_EQ(it.title, "t");
             EXPECT_EQ(count.ignoredColumns, std::vector<std::string>{"colour"});
         }},
        {"a title over two lines",
         "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location\n"
         "30000002,\"新款\r\n连衣裙\",n,1,男装,3,上海\n",
         {},
         [](const Item& it, const ImportCount&) { EXPECT_EQ(it.title, "新款 连衣裙"); }},
        {"a GBK feed read as GBK",
         "a.csv",
         "num_iid,title,nick,price,category,seller_credit_score,item_location\n"
         "30000002,\xD0\xC2\xBF\xEE,n,1,\xC4\xD0\xD7\xB0,3,\xC9\xCF\xBA\xA3\n",
         {FeedLines::Encoding::Gbk, false},
         [](const Item& it, const ImportCount&) {
             EXPECT_EQ(it.title, "新款");
             EXPECT_EQ(it.location, "上海");
         }},
        {"JSON amounts as numbers",
         "a.jsonl",
         "{\"num_iid\":30000002,\"title\":\"t\",\"nick\":\"n\",\"price\":12.5,"
         "\"commission\":100.0,\"category\":\"男装\",\"seller_credit_score\":3,"
         "\"item_location\":\"上海\",\"Guarantee\":true}\n",
         {},
         [](const Item& it, const ImportCount&) {
             EXPECT_EQ(it.priceCents, 1250);
             EXPECT_EQ(it.commissionCents, 10000);
             EXPECT_TRUE(it.guarantee);
         }},
    };
    for (const Case& c : cases) {
        // A fresh folder and catalogue for each case, so each item 30000002 is the one its own
        // feed wrote.
        TempDir dir;
        WriteAll(dir / c.file, c.feed);
        auto store = OpenStore(dir / "c.db", CatalogueStore::Mode::ReadWrite);
        ASSERT_TRUE(store);
        ImportCount count;
        std::string error;
        ASSERT_TRUE(ImportFeed((dir / c.file).string(), *store, count, error, c.options))
            << c.label << ": " << error;
        Catalogue cat;
        ASSERT_TRUE(store->Load(cat, error)) << error;
        ASSERT_TRUE(cat.FindItem(30000002)) << c.label;
        // The trace labels any failure inside the case's check with the case's name.
        SCOPED_TRACE(c.label);
        c.check(*cat.FindItem(30000002), count);
    }
}

TEST(CatalogueFile, RefusedWithAOneLineReason) {
    TempDir dir;
    {
        auto store = OpenStore(dir / "good.db", CatalogueStore::Mode::CreateNew);
        std::string error;
        ASSERT_TRUE(store && store->Save(Catalogue(2000, 1), error)) << error;
    }
    std::string good = ReadAll(dir / "good.db");
    // Larger than 8192 bytes, so the damage from offset 4096 on reaches at least one more page.
    ASSERT_GT(good.size(), 8192u);
    // Every page past the header damaged, as a broken copy would leave it.
    std::string damaged = good;
    // Every seventh byte from offset 4096 on is set to one fixed value. The first 4096 bytes are
    // left intact.
    for (size_t at = 4096; at < damaged.size(); at += 7) damaged[at] = '\x5A';
    WriteAll(dir / "damaged.db", damaged);
    WriteAll(dir / "text.db", "num_iid,title\n1,a\n");
    {
        // A real SQLite file with an unrelated table, to be refused for what it holds rather than
        // its form.
        sqlite3* db = nullptr;
        sqlite3_open((dir / "foreign.db").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A folder with a database's name, which must be refused as not a file.
    fs::create_directory(dir / "folder.db");
    const std::pair<const char*, const char*> cases[] = {
        {"missing.db", "No such file"}, {"folder.db", "is not a file"},
        {"text.db", "not a database"},  {"foreign.db", "not a Quellot catalogue"},
        {"damaged.db", "malformed"},
    };
    for (const auto& [name, reason] : cases) {
        ProxyOptions o;
        // Port 0 leaves the choice of port to the system, so tests do not collide.
        o.port = 0;
        o.accessLog = false;
        o.catalogue = (dir / name).string();
        ProxyServer server(o);
        std::string error;
        EXPECT_FALSE(server.Start(error)) << name;
        EXPECT_NE(error.find(reason), std::string::npos) << name << ": " << error;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        // The reason must name the file and fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // Generating never overwrites.
    std::string error;
    // CreateNew on an existing file fails, and the file keeps every byte it had.
    EXPECT_FALSE(
        CatalogueStore::Open((dir / "good.db").string(), CatalogueStore::Mode::CreateNew, error));
    EXPECT_EQ(ReadAll(dir / "good.db"), good);
}

TEST(Pictures, CacheableWithATagAndNotSentAgain) {
    // A proxy with a generated catalogue of 50 items, whose ids the picture paths use.
    auto proxy = StartTestProxy({.items = 50});
    httplib::Client http("127.0.0.1", proxy->Port());
    // Each reply must decode as a PNG of the listed size, whatever extension the path carries.
    for (const auto& [path, width, height] : {std::tuple{"/pic/10000007.jpg_sum.jpg", 80, 80},
                                              std::tuple{"/pic/10000007.jpg_160x160.jpg", 160, 160},
                                              std::tuple{"/newrank/s_crown_3.gif", 48, 16}}) {
        auto res = http.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=86400, immutable");
        std::string etag = res->get_header_value("ETag");
        ASSERT_FALSE(etag.empty()) << path;
        // libpng's simplified API reads the header first and then every pixel, so the whole
        // picture is checked, not just its size.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, res->body.data(), res->body.size()))
            << path;
        EXPECT_EQ(image.width, static_cast<unsigned>(width)) << path;
        EXPECT_EQ(image.height, static_cast<unsigned>(height)) << path;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        image.format = PNG_FORMAT_RGBA;
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << path;

        // Asked as the bare tag, and as a weak tag W/ inside a list with another, a matching
        // request gets 304 with no body. If-None-Match compares tags weakly.
        for (const std::string& asked : {etag, "\"other\", W/" + etag}) {
            auto again = http.Get(path, {{"If-None-Match", asked}});
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 304) << path << " " << asked;
            EXPECT_TRUE(again->body.empty());
        }
        // A tag that does not match gets the full picture again, byte for byte the same.
        auto other = http.Get(path, {{"If-None-Match", "\"p1-1-80\""}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200);
        EXPECT_EQ(other->body, res->body);
    }
    // The two sizes of one item are different pictures under different tags.
    auto small = http.Get("/pic/10000007.jpg_sum.jpg"),
         big = http.Get("/pic/10000007.jpg_160x160.jpg");
    ASSERT_TRUE(small && big);
    EXPECT_NE(small->get_header_value("ETag"), big->get_header_value("ETag"));
}
