/*
 * Builds an in-memory catalogue of categories and items and answers item searches over it. The
 * constructor generates one: BuildCategories lays out a tree up to three levels deep from the
 * static category data, BuildItems draws the items from a seeded engine, and Finish then orders
 * the category lists and fills each item's three ancestor cids. A catalogue filled through
 * AddCategory and AddItem must be closed with Finish the same way. ScanItems filters the items
 * with Matches, orders only the page asked for with SortsBefore and returns it with the total;
 * HtmlText and HighlightTitle escape titles for HTML, and FindFolded serves both matching and
 * highlighting, so they agree on where a word occurs.
 */
#include "Catalogue.h"

#include <algorithm>
#include <random>
#include <string_view>

#include "CatalogueData.h"

namespace {

// Empty pieces are dropped, so "a||b|" gives {"a", "b"} and an empty s gives no parts. The loop
// runs while start <= s.size() so the last piece, which ends at s.size(), is still taken; start
// then passes the size and the loop ends. The views point into s, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Our own draws from the engine, so the catalogue is the same with every standard library.
struct Dice {
    std::mt19937 engine;
    explicit Dice(uint32_t seed) : engine(seed) {}
    // Takes the engine's 32-bit output modulo n, so n must be positive. Between(1, 5) draws
    // Below(5) and adds 1, giving 1 to 5 with both ends included.
    int Below(int n) { return static_cast<int>(engine() % static_cast<uint32_t>(n)); }
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
};

// Only A to Z are folded; every other byte, each byte of a multi-byte UTF-8 character included, is
// left as it is, so folding never alters non-ASCII text.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Tries each start from from onward and compares byte by byte with ASCII case folded; npos for an
// empty needle, a needle longer than hay, or no match. Example: hay "Red Shoe", needle "shoe",
// from 0 gives 4. A from past the last possible start skips the loop and gives npos.
size_t FindFolded(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && AsciiLower(hay[i + k]) == AsciiLower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Categories must exist before items, because BuildItems draws leaves and walks parents through
// Find; Finish then sorts the tree and fills the ancestors. A negative itemCount counts as 0, and
// Finish's error text is not kept here.
Catalogue::Catalogue(int itemCount, uint32_t seed) {
    BuildCategories();
    BuildItems(std::max(0, itemCount), seed);
    std::string unused;
    Finish(unused);
}

// Records the entry's position under its cid so Find reaches it in one lookup; a repeated cid
// points the index at the newer entry while the older one stays in the vector.
void Catalogue::AddCategory(int cid, int parent, std::string name, int sortOrder) {
    FIndexByCid[cid] = FCategories.size();
    FCategories.push_back(Category{cid, parent, std::move(name), sortOrder, {}});
}

void Catalogue::AddItem(Item item) { FItems.push_back(std::move(item)); }

// Returns false with a reason at the first problem and true otherwise; it must come after every
// AddCategory and AddItem, and FindItem's binary search depends on the ascending order it checks.
bool Catalogue::Finish(std::string& error) {
    FTopLevel.clear();
    for (Category& c : FCategories) c.children.clear();
    std::vector<Category*> order;
    for (Category& c : FCategories) order.push_back(&c);
    // Sorting pointers rather than the vector keeps the positions in FIndexByCid valid; equal sort
    // orders fall back to cid, so two categories at order 3 with cids 9 and 7 come out 7 first.
    std::stable_sort(order.begin(), order.end(), [](const Category* a, const Category* b) {
        return a->sort_order != b->sort_order ? a->sort_order < b->sort_order : a->cid < b->cid;
    });
    for (Category* c : order) {
        if (c->parent_cid == 0) {
            FTopLevel.push_back(c);
            continue;
        }
        auto parent = FIndexByCid.find(c->parent_cid);
        // A parent absent from the index, or a category naming itself, fails the whole call;
        // categories already linked before it stay linked.
        if (parent == FIndexByCid.end() || c->parent_cid == c->cid)
            return error = "category " + std::to_string(c->cid) + " has no parent", false;
        FCategories[parent->second].children.push_back(c->cid);
    }
    for (size_t i = 0; i < FItems.size(); ++i) {
        Item& it = FItems[i];
        // The >= check also rejects a repeated num_iid, so ids must rise strictly.
        if (i && FItems[i - 1].num_iid >= it.num_iid)
            return error = "items out of order at " + std::to_string(it.num_iid), false;
        // ancestors[0] is the item's own cid, [1] its parent and [2] the grandparent; past a
        // top-level category the parent is 0 and the remaining slots hold 0. Example: an item in
        // cid 200 under 70 under 3 gets {200, 70, 3}, one in top-level cid 3 gets {3, 0, 0}.
        int a = it.cid;
        for (int level = 0; level < 3; ++level) {
            it.ancestors[level] = a;
            const Category* c = a ? Find(a) : nullptr;
            if (a && !c)
                return error = "item " + std::to_string(it.num_iid) + " names a missing category",
                       false;
            a = c ? c->parent_cid : 0;
        }
    }
    return true;
}

// Binary search on num_iid, correct only because Finish checked the items ascending; null when no
// item has that id.
const Item* Catalogue::FindItem(int64_t numIid) const {
    auto at = std::lower_bound(FItems.begin(), FItems.end(), numIid,
                               [](const Item& it, int64_t id) { return it.num_iid < id; });
    return at != FItems.end() && at->num_iid == numIid ? &*at : nullptr;
}

// Cids are handed out in the order categories are added, so cid k sits at FCategories[k - 1]; the
// add lambda relies on this to push each child straight onto its parent's list.
void Catalogue::BuildCategories() {
    auto add = [this](int parent, std::string_view name, int order) {
        int cid = static_cast<int>(FCategories.size()) + 1;
        AddCategory(cid, parent, std::string(name), order);
        if (parent) FCategories[size_t(parent) - 1].children.push_back(cid);
        return cid;
    };
    // Top-level categories take cids 1 to 65, in the order the client's pictures follow.
    for (int k = 0; k < 65; ++k) add(0, kTopCategories[k].name, k + 1);
    for (int k = 0; k < 65; ++k) {
        int order = 1;
        // Each child entry is "Name" or "Name>a,b", and grandchildren are numbered right after
        // their parent. Example: children "A>x,y|B" under the first top-level category give A cid
        // 66, x 67, y 68 and B 69, with sort orders A 1, B 2, x 1, y 2.
        for (std::string_view child : Split(kTopCategories[k].children, '|')) {
            size_t gt = child.find('>');
            // With no '>' gt is npos, and substr(0, npos) takes the whole child.
            int cid = add(k + 1, child.substr(0, gt), order++);
            if (gt == std::string_view::npos) continue;
            int sub = 1;
            for (std::string_view grand : Split(child.substr(gt + 1), ',')) add(cid, grand, sub++);
        }
    }
}

// The pointer goes into FCategories, so an AddCategory that grows the vector invalidates it; null
// for an unknown cid.
const Category* Catalogue::Find(int cid) const {
    auto at = FIndexByCid.find(cid);
    return at == FIndexByCid.end() ? nullptr : &FCategories[at->second];
}

// Parent 0 answers the top-level list in Finish's order; an unknown parent gives an empty list.
std::vector<const Category*> Catalogue::Children(int parent) const {
    if (parent == 0) return FTopLevel;
    std::vector<const Category*> out;
    if (const Category* p = Find(parent))
        for (int cid : p->children) out.push_back(Find(cid));
    return out;
}

// Leaves are categories with no children, and every item lands in one. There is one seller per
// eight items, at least one. Each item takes its dice draws in a fixed sequence, so adding,
// removing or reordering a draw changes every item drawn after it for the same seed. Ids run from
// 10000001 upward in order, which keeps them ascending for Finish.
void Catalogue::BuildItems(int count, uint32_t seed) {
    Dice dice(seed);
    std::vector<int> leaves;
    for (const Category& c : FCategories)
        if (c.children.empty()) leaves.push_back(c.cid);
    struct Seller {
        std::string nick;
        int credit;
        bool guarantee;
        std::string location;
    };
    std::vector<Seller> sellers(std::max(1, count / 8));
    for (size_t s = 0; s < sellers.size(); ++s) {
        Seller& x = sellers[s];
        int first = dice.Below(kNickPartCount);
        // Adding 1 plus a draw below kNickPartCount - 1 and wrapping never lands back on first, so
        // a nick never repeats a part: with 10 parts, first 3 and a draw of 8 give (3 + 1 + 8) %
        // 10 = 2. The trailing s + 1 makes each nick distinct.
        int second = (first + 1 + dice.Below(kNickPartCount - 1)) % kNickPartCount;
        x.nick =
            std::string(kNickParts[first]) + kNickParts[second] + "小店" + std::to_string(s + 1);
        // Most sellers are in the lower credit levels, a few reach the crowns.
        int r = dice.Below(100);
        // Out of 100 draws, 45 give levels 1 to 5, 35 give 6 to 10, 15 give 11 to 15 and 5 give 16
        // to 20.
        x.credit = r < 45   ? dice.Between(1, 5)
                   : r < 80 ? dice.Between(6, 10)
                   : r < 95 ? dice.Between(11, 15)
                            : dice.Between(16, 20);
        x.guarantee = dice.Chance(60);
        x.location = kLocations[dice.Below(kLocationCount)];
    }
    FItems.reserve(count);
    for (int i = 0; i < count; ++i) {
        Item it;
        it.num_iid = 10000001 + i;
        it.cid = leaves[dice.Below(static_cast<int>(leaves.size()))];
        const Category* top = Find(it.cid);
        while (top->parent_cid) top = Find(top->parent_cid);
        // Top-level cids run 1 to 65 in the order of kTopCategories, so cid - 1 indexes its data.
        const TopCategoryData& data = kTopCategories[top->cid - 1];
        // One draw a statement: the operands of + have no set order, and clang and gcc took
        // them differently, so one seed gave two catalogues. This is the order gcc took, which
        // keeps every catalogue generated so far.
        const int closer = dice.Below(kTitleCloserCount);
        const int secondFeature = dice.Below(kTitleFeatureCount);
        const int firstFeature = dice.Below(kTitleFeatureCount);
        const int opener = dice.Below(kTitleOpenerCount);
        it.title = std::string(kTitleOpeners[opener]) + " " + kTitleFeatures[firstFeature] +
                   Find(it.cid)->name + " " + kTitleFeatures[secondFeature] + " " +
                   kTitleClosers[closer];
        // Cheap items are more common than dear ones within a category's range.
        int span = data.priceHigh - data.priceLow;
        // The product of two draws below 1000, divided by a million, is a fraction of span between
        // 0 and just under 1, most often small. Example: span 200 and draws 500 and 500 give 200 *
        // 250000 / 1000000 = 50 yuan above priceLow. The int64_t keeps span * 999 * 999 from
        // overflowing int.
        int yuan = data.priceLow +
                   static_cast<int>(int64_t{span} * dice.Below(1000) * dice.Below(1000) / 1000000);
        static const int kCents[] = {0, 0, 50, 90, 99, 80};
        // Zero appears twice in the table, so a price ending in 0 cents is twice as likely as each
        // other ending.
        it.priceCents = yuan * 100 + kCents[dice.Below(6)];
        it.sellerId = dice.Below(static_cast<int>(sellers.size()));
        const Seller& seller = sellers[it.sellerId];
        it.nick = seller.nick;
        it.credit = seller.credit;
        it.guarantee = seller.guarantee;
        it.location = seller.location;
        // One item in five sells nothing; the rest get two draws below 100 multiplied and divided
        // by 10, from 0 to 980.
        it.volume = dice.Chance(20) ? 0 : dice.Below(100) * dice.Below(100) / 10;
        it.commissionRateBp = dice.Between(50, 3000);
        // Rates are in basis points, 0.5% to 30%, and cents are truncated: 9990 cents at 500 bp
        // gives 499.
        it.commissionCents = it.priceCents * it.commissionRateBp / 10000;
        it.commissionNum = it.volume ? dice.Below(static_cast<int>(it.volume) + 1) : 0;
        // The unit commission is truncated before multiplying, so this always equals
        // commissionCents * commissionNum.
        it.commissionVolumeCents = it.priceCents * it.commissionRateBp / 10000 * it.commissionNum;
        FItems.push_back(std::move(it));
    }
}

// Every filter that is set must pass. The cid may be the item's own category or either ancestor,
// so asking for a top-level or middle category finds the items below it. Price bounds apply only
// when given, the credit range always, both inclusive. An area must equal one whole
// space-separated word of the location, with case kept; every query word must occur in the title
// with ASCII case folded.
bool Matches(const Item& item, const ItemQuery& q) {
    if (q.cid && item.ancestors[0] != q.cid && item.ancestors[1] != q.cid &&
        item.ancestors[2] != q.cid)
        return false;
    if (q.minCents && item.priceCents < *q.minCents) return false;
    if (q.maxCents && item.priceCents > *q.maxCents) return false;
    if (item.credit < q.minCredit || item.credit > q.maxCredit) return false;
    if (q.guaranteeOnly && !item.guarantee) return false;
    if (!q.areas.empty()) {
        std::vector<std::string_view> names = Split(item.location, ' ');
        bool any = false;
        for (const std::string& area : q.areas)
            any |= std::find(names.begin(), names.end(), area) != names.end();
        if (!any) return false;
    }
    for (const std::string& w : q.words)
        if (FindFolded(item.title, w, 0) == std::string_view::npos) return false;
    return true;
}

// Ties, and any sort value not listed, fall to ascending num_iid, so no two items compare equal
// and a page holds the same items on every request.
bool SortsBefore(const Item& a, const Item& b, ItemQuery::Sort sort) {
    switch (sort) {
        case ItemQuery::PriceUp:
            if (a.priceCents != b.priceCents) return a.priceCents < b.priceCents;
            break;
        case ItemQuery::PriceDown:
            if (a.priceCents != b.priceCents) return a.priceCents > b.priceCents;
            break;
        case ItemQuery::CreditDown:
            if (a.credit != b.credit) return a.credit > b.credit;
            break;
        case ItemQuery::SalesDown:
            if (a.volume != b.volume) return a.volume > b.volume;
            break;
        case ItemQuery::CommissionVolume:
            if (a.commissionVolumeCents != b.commissionVolumeCents)
                return a.commissionVolumeCents > b.commissionVolumeCents;
            break;
    }
    return a.num_iid < b.num_iid;
}

// Every item is scanned and total counts all hits, whatever the page. A page below 1 or past the
// last, found by rounding total / kPageSize up, returns no items but the total; with no hits page
// 1 is empty too.
ItemPage ScanItems(const Catalogue& catalogue, const ItemQuery& q) {
    std::vector<const Item*> hits;
    for (const Item& it : catalogue.Items())
        if (Matches(it, q)) hits.push_back(&it);
    ItemPage page;
    page.total = static_cast<int64_t>(hits.size());
    if (q.page < 1 || (q.page - 1) >= (page.total + kPageSize - 1) / kPageSize) return page;
    size_t first = static_cast<size_t>((q.page - 1) * kPageSize);
    size_t last = std::min(hits.size(), first + kPageSize);
    // Only the requested page needs to be in order.
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(last), hits.end(),
                      [&q](const Item* a, const Item* b) { return SortsBefore(*a, *b, q.sort); });
    page.items.assign(hits.begin() + static_cast<ptrdiff_t>(first),
                      hits.begin() + static_cast<ptrdiff_t>(last));
    return page;
}

namespace {

// Escapes the five characters HTML reads as markup in text and quoted attributes; every other
// byte, multi-byte UTF-8 included, is copied unchanged.
void AppendHtmlChar(std::string& out, char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
    }
}

}  // namespace

std::string HtmlText(std::string_view text) {
    // Most texts hold nothing to replace.
    if (text.find_first_of("&<>\"'") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) AppendHtmlChar(out, c);
    return out;
}

// Marks each byte of the raw title covered by any folded occurrence of any word, then escapes byte
// by byte, so match positions stay those of the raw text. Each run of marked bytes gets one span,
// so overlapping or touching matches merge: "Red Shoe" with {"red", "d s"} marks bytes 0 to 4 and
// yields "<span class=h>Red S</span>hoe". Resuming at at + w.size() skips overlapping occurrences
// of one word: "aa" in "aaa" marks bytes 0 and 1 only.
std::string HighlightTitle(const std::string& title, const std::vector<std::string>& words) {
    if (words.empty()) return HtmlText(title);
    std::vector<bool> marked(title.size(), false);
    for (const std::string& w : words)
        for (size_t at = FindFolded(title, w, 0); at != std::string_view::npos;
             at = FindFolded(title, w, at + w.size()))
            std::fill(marked.begin() + static_cast<ptrdiff_t>(at),
                      marked.begin() + static_cast<ptrdiff_t>(at + w.size()), true);
    std::string out;
    for (size_t i = 0; i < title.size(); ++i) {
        if (marked[i] && (i == 0 || !marked[i - 1])) out += "<span class=h>";
        AppendHtmlChar(out, title[i]);
        if (marked[i] && (i + 1 == title.size() || !marked[i + 1])) out += "</span>";
    }
    return out;
}
