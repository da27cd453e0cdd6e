#include "ItemIndex.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <string_view>

#include "Text.h"

namespace {

std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The characters of UTF-8 text; a byte that starts no valid character stands for itself.
std::vector<uint32_t> CodePoints(std::string_view s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            out.push_back(0x110000u + b);
            ++i;
            continue;
        }
        uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// The items whose price and credit lie in the ranges (and with the guarantee, unless any will
// do), as plain arguments and one type of comparison each, so the compiler makes vector code
// of it. Prices in cents are whole numbers far below 2^53: exact as doubles.
int64_t CountInRanges(const double* price, const uint8_t* credit, const uint8_t* guarantee,
                      size_t n, double lo, double hi, int minCredit, int maxCredit,
                      bool anyGuarantee) {
    const auto creditLow = static_cast<uint8_t>(std::clamp(minCredit, 0, 255));
    const auto creditSpan = static_cast<uint8_t>(std::clamp(maxCredit, 0, 255) - creditLow);
    const uint8_t any = anyGuarantee;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += (price[i] >= lo) & (price[i] <= hi) &
                 (static_cast<uint8_t>(credit[i] - creditLow) <= creditSpan) &
                 ((guarantee[i] | any) != 0);
    return total;
}

uint64_t GramKey(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

std::vector<std::string> WordsOf(const std::string& location) {
    std::vector<std::string> words;
    for (std::string_view w : SplitText(location, ' ')) words.emplace_back(w);
    return words;
}

}  // namespace

// One search's bounds as plain numbers, so a row is tested without a branch, and the lists
// it draws its candidates from.
struct ItemIndex::Plan {
    const ItemQuery* query;
    int64_t lo, hi;
    int cid, minCredit, maxCredit;
    bool anyCategory, anyGuarantee;
    std::vector<uint8_t> places;              // by distinct location: one of the asked areas
    std::vector<std::string> words;           // lowered
    std::vector<const ItemFilter*> unpacked;  // asked filters the rows do not hold
    const List* candidates = nullptr;         // null: every item
    std::deque<List> owned;                   // lists made for this search
    List hits;
};

ItemIndex::ItemIndex(const Catalogue& catalogue) : FCatalogue(catalogue) {
    const std::vector<Item>& items = catalogue.Items();
    std::map<std::string, uint32_t> places;
    FRows.reserve(items.size());
    FTitleAt.reserve(items.size() + 1);
    int maxCid = 0;
    for (const Category& c : catalogue.Categories()) maxCid = std::max(maxCid, c.cid);
    FCategorySlot.assign(static_cast<size_t>(maxCid) + 1, -1);
    for (const Item& it : items) AddItem(it, places);
    FTitleAt.push_back(FLowered.size());
    BuildOrders();
}

void ItemIndex::AddItem(const Item& it, std::map<std::string, uint32_t>& places) {
    auto [place, added] = places.emplace(it.location, static_cast<uint32_t>(places.size()));
    if (added) FPlaceWords.push_back(WordsOf(it.location));
    FRows.push_back(Row{it.priceCents,
                        {it.ancestors[0], it.ancestors[1], it.ancestors[2]},
                        place->second,
                        static_cast<uint8_t>(it.credit),
                        it.guarantee});
    FPriceAsDouble.push_back(static_cast<double>(it.priceCents));
    FCredit.push_back(static_cast<uint8_t>(it.credit));
    FGuarantee.push_back(it.guarantee);
    FTitleAt.push_back(FLowered.size());
    std::string lowered = Lowered(it.title);
    FLowered += lowered;
    FLowered += '\n';  // no word holds a line end, so no match runs into the next title
    const auto n = static_cast<uint32_t>(FRows.size() - 1);
    // Each character and each pair of neighbours, for words too short for the title index.
    std::vector<uint32_t> cps = CodePoints(lowered);
    for (size_t k = 0; k < cps.size(); ++k)
        for (uint64_t key :
             {GramKey(cps[k], 0), k + 1 < cps.size() ? GramKey(cps[k], cps[k + 1]) : 0}) {
            std::vector<uint32_t>& list = FGrams[key];
            if (key && (list.empty() || list.back() != n)) list.push_back(n);
        }
    for (int a : it.ancestors) {
        if (a <= 0 || static_cast<size_t>(a) >= FCategorySlot.size()) continue;
        int& slot = FCategorySlot[static_cast<size_t>(a)];
        if (slot < 0) {
            slot = static_cast<int>(FInCategory.size());
            FInCategory.emplace_back();
        }
        FInCategory[static_cast<size_t>(slot)].push_back(n);
    }
}

void ItemIndex::BuildOrders() {
    const std::vector<Item>& items = FCatalogue.Items();
    for (size_t s = 0; s < kSortCount; ++s) {
        std::vector<uint32_t>& order = FOrder[s];
        order.resize(items.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return SortsBefore(items[a], items[b], s); });
        FRank[s].resize(items.size());
        for (uint32_t r = 0; r < order.size(); ++r) FRank[s][order[r]] = r;
    }
}

bool ItemIndex::TitleHas(uint32_t item, const std::string& loweredWord) const {
    const char* start = FLowered.data() + FTitleAt[item];
    size_t size = FTitleAt[item + 1] - FTitleAt[item] - 1;
    return memmem(start, size, loweredWord.data(), loweredWord.size()) != nullptr;
}

bool ItemIndex::Keeps(uint32_t i, const Plan& p) const {
    const Row& r = FRows[i];
    if (!((p.anyCategory | (r.ancestors[0] == p.cid) | (r.ancestors[1] == p.cid) |
           (r.ancestors[2] == p.cid)) &
          (r.priceCents >= p.lo) & (r.priceCents <= p.hi) & (r.credit >= p.minCredit) &
          (r.credit <= p.maxCredit) & (p.anyGuarantee | r.guarantee) & (p.places[r.place] != 0)))
        return false;
    for (const std::string& w : p.words)
        if (!TitleHas(i, w)) return false;
    return std::all_of(p.unpacked.begin(), p.unpacked.end(), [&](const ItemFilter* f) {
        return f->keeps(FCatalogue.Items()[i], *p.query);
    });
}

const ItemIndex::List* ItemIndex::WordCandidates(const std::string& word, Plan& p) const {
    static const List kNone;
    std::vector<uint32_t> cps = CodePoints(word);
    std::vector<const List*> lists;
    for (size_t k = 0; k < std::max<size_t>(1, cps.size() - 1); ++k) {
        auto at = FGrams.find(GramKey(cps[k], cps.size() > 1 ? cps[k + 1] : 0));
        lists.push_back(at == FGrams.end() ? &kNone : &at->second);
    }
    std::sort(lists.begin(), lists.end(),
              [](const List* a, const List* b) { return a->size() < b->size(); });
    // A word made of common pairs (a shop's stock phrase) finds many items by any one of them;
    // the items holding its two rarest pairs are far fewer, and merging two sorted lists costs
    // less than testing each title of the longer one.
    constexpr size_t kWorthMerging = 2000;
    if (lists.size() < 2 || lists[0]->size() < kWorthMerging) return lists[0];
    List& both = p.owned.emplace_back();
    std::set_intersection(lists[0]->begin(), lists[0]->end(), lists[1]->begin(), lists[1]->end(),
                          std::back_inserter(both));
    return &both;
}

void ItemIndex::Narrow(const ItemQuery& q, Plan& p) const {
    static const List kNone;
    auto consider = [&p](const List* list) {
        if (!p.candidates || list->size() < p.candidates->size()) p.candidates = list;
    };
    for (const std::string& w : p.words) consider(WordCandidates(w, p));
    if (q.cid > 0) {
        auto slot = static_cast<size_t>(q.cid);
        consider(slot < FCategorySlot.size() && FCategorySlot[slot] >= 0
                     ? &FInCategory[static_cast<size_t>(FCategorySlot[slot])]
                     : &kNone);
    }
}

int64_t ItemIndex::CountEvery(const ItemQuery& q, const Plan& p) const {
    // Every item, category aside (a category always gives a list): a plain count the compiler
    // can turn into vector code when nothing else is asked.
    const auto n = static_cast<uint32_t>(FRows.size());
    if (p.lo > p.hi || p.minCredit > p.maxCredit) return 0;
    if (!q.areas.empty() || !p.unpacked.empty()) {
        int64_t total = 0;
        for (uint32_t i = 0; i < n; ++i) total += Keeps(i, p);
        return total;
    }
    constexpr double kAll = std::numeric_limits<double>::infinity();
    return CountInRanges(FPriceAsDouble.data(), FCredit.data(), FGuarantee.data(), n,
                         q.minCents ? static_cast<double>(*q.minCents) : -kAll,
                         q.maxCents ? static_cast<double>(*q.maxCents) : kAll, p.minCredit,
                         p.maxCredit, p.anyGuarantee);
}

void ItemIndex::PickPage(const ItemQuery& q, Plan& p, ItemPage& page) const {
    const std::vector<Item>& items = FCatalogue.Items();
    auto [first, last] = PageSlice(q.page, page.total);
    if (first == last) return;
    if (!p.candidates || p.hits.size() * 8 > FRows.size()) {
        // Many matches: walk the precomputed order and pick them out.
        std::vector<bool> hit;
        if (p.candidates) {
            hit.assign(FRows.size(), false);
            for (uint32_t i : p.hits) hit[i] = true;
        }
        size_t seen = 0;
        for (uint32_t i : FOrder[q.sort]) {
            if (p.candidates ? !hit[i] : !Keeps(i, p)) continue;
            if (seen >= first) page.items.push_back(&items[i]);
            if (++seen == last) break;
        }
        return;
    }
    const std::vector<uint32_t>& rank = FRank[q.sort];
    auto before = [&rank](uint32_t a, uint32_t b) { return rank[a] < rank[b]; };
    auto begin = p.hits.begin() + static_cast<ptrdiff_t>(first);
    auto end = p.hits.begin() + static_cast<ptrdiff_t>(last);
    std::nth_element(p.hits.begin(), begin, p.hits.end(), before);
    std::nth_element(begin, end - 1, p.hits.end(), before);
    std::sort(begin, end, before);
    for (auto at = begin; at != end; ++at) page.items.push_back(&items[*at]);
}

ItemPage ItemIndex::Search(const ItemQuery& q) const {
    ItemPage page;
    Plan p{&q,
           q.minCents.value_or(INT64_MIN),
           q.maxCents.value_or(INT64_MAX),
           q.cid,
           q.minCredit,
           q.maxCredit,
           q.cid == 0,
           !q.guaranteeOnly,
           std::vector<uint8_t>(FPlaceWords.size(), q.areas.empty()),
           {},
           {},
           nullptr,
           {},
           {}};
    // The locations that name one of the asked areas (all of them when none is asked).
    for (size_t l = 0; l < FPlaceWords.size() && !q.areas.empty(); ++l)
        for (const std::string& area : q.areas)
            if (std::find(FPlaceWords[l].begin(), FPlaceWords[l].end(), area) !=
                FPlaceWords[l].end())
                p.places[l] = 1;
    for (const ItemFilter& f : kItemFilters)
        if (!f.packed && f.asked(q)) p.unpacked.push_back(&f);
    for (const std::string& w : q.words) {
        // A word must be whole characters, as the scan has it; an empty one matches nothing.
        if (w.empty() || !IsValidUtf8(w)) return page;
        p.words.push_back(Lowered(w));
    }
    if (q.cid < 0 || q.sort >= kSortCount) return page;
    Narrow(q, p);
    if (p.candidates) {
        for (uint32_t i : *p.candidates)
            if (Keeps(i, p)) p.hits.push_back(i);
        page.total = static_cast<int64_t>(p.hits.size());
    } else {
        page.total = CountEvery(q, p);
    }
    PickPage(q, p, page);
    return page;
}
