#include "ItemIndex.h"

#include <algorithm>
#include <cstring>
#include <deque>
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

// A character alone (second 0) or a pair of neighbours.
uint64_t GramKey(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

// Bitmaps filled with item numbers in increasing order, a block of 2^16 numbers at a time:
// each block's numbers of a bitmap go in at once, as one of its containers, instead of one by
// one into a growing container.
class SetsBuilder {
public:
    explicit SetsBuilder(std::vector<Roaring>& sets) : FSets(sets) {}
    void Add(uint32_t slot, uint32_t id) {
        if (slot >= FPending.size()) FPending.resize(slot + 1);
        std::vector<uint32_t>& pending = FPending[slot];
        if (pending.empty()) FTouched.push_back(slot);
        if (pending.empty() || pending.back() != id) pending.push_back(id);
    }
    void Flush() {
        for (uint32_t slot : FTouched) {
            if (slot >= FSets.size()) FSets.resize(slot + 1);
            std::vector<uint32_t>& pending = FPending[slot];
            FSets[slot].addMany(pending.size(), pending.data());
            if (pending.capacity() > 4096)
                std::vector<uint32_t>().swap(pending);
            else
                pending.clear();
        }
        FTouched.clear();
    }
    void Finish(size_t slots) {
        Flush();
        FSets.resize(std::max(FSets.size(), slots));
        for (Roaring& s : FSets) {
            s.runOptimize();
            s.shrinkToFit();
        }
        FPending.clear();
        FPending.shrink_to_fit();
    }

private:
    std::vector<Roaring>& FSets;
    std::vector<std::vector<uint32_t>> FPending;
    std::vector<uint32_t> FTouched;
};

constexpr int kLeastCredit = 1, kMostCredit = 20;

// The words kept for a generation: the most recently asked, within both bounds.
constexpr size_t kCachedWords = 128;
constexpr size_t kCachedBytes = size_t{128} << 20;

}  // namespace

// The exact matches of one search: every item numbered in [first, end), or the set.
struct ItemIndex::Matches {
    bool whole = true;
    uint32_t first = 0, end = 0;
    Roaring set;
    uint64_t count = 0;
    bool Has(uint32_t id) const { return whole ? id >= first && id < end : set.contains(id); }
};

ItemIndex::ItemIndex(const Catalogue& catalogue, ItemIndexTuning tuning)
    : FCatalogue(catalogue), FTuning(tuning) {
    const std::vector<Item>& items = catalogue.Items();
    FCount = static_cast<uint32_t>(items.size());
    FItemAt.resize(FCount);
    std::iota(FItemAt.begin(), FItemAt.end(), 0u);
    std::sort(FItemAt.begin(), FItemAt.end(), [&items](uint32_t a, uint32_t b) {
        return items[a].priceCents != items[b].priceCents
                   ? items[a].priceCents < items[b].priceCents
                   : items[a].num_iid < items[b].num_iid;
    });
    for (const Category& c : catalogue.Categories())
        FCategorySlot.emplace(c.cid, static_cast<uint32_t>(FCategorySlot.size()));

    std::vector<Roaring> creditIs, guaranteed;
    SetsBuilder categories(FInCategory), credits(creditIs), guarantees(guaranteed), areas(FInArea),
        grams(FWithGram);
    std::unordered_map<std::string, std::vector<uint32_t>> wordsOfPlace;
    FTitleAt.reserve(FCount + 1);
    FLeastCredit = kMostCredit;
    FMostCredit = kLeastCredit;
    for (uint32_t id = 0; id < FCount; ++id) {
        if (id && (id & 0xFFFFu) == 0)
            for (SetsBuilder* b : {&categories, &credits, &guarantees, &areas, &grams}) b->Flush();
        const Item& it = ItemAt(id);
        for (int a : it.ancestors)
            if (auto slot = FCategorySlot.find(a); a > 0 && slot != FCategorySlot.end())
                categories.Add(slot->second, id);
        // The catalogue's rules keep credit within its levels.
        int credit = std::clamp(it.credit, kLeastCredit, kMostCredit);
        FLeastCredit = std::min(FLeastCredit, credit);
        FMostCredit = std::max(FMostCredit, credit);
        credits.Add(static_cast<uint32_t>(credit), id);
        if (it.guarantee) guarantees.Add(0, id);
        auto [place, added] = wordsOfPlace.try_emplace(it.location);
        if (added)
            for (std::string_view w : SplitText(it.location, ' '))
                place->second.push_back(
                    FAreaSlot.try_emplace(std::string(w), static_cast<uint32_t>(FAreaSlot.size()))
                        .first->second);
        for (uint32_t slot : place->second) areas.Add(slot, id);

        FTitleAt.push_back(FLowered.size());
        std::string lowered = Lowered(it.title);
        FLowered += lowered;
        FLowered += '\n';  // no word holds a line end, so no match runs into the next title
        std::vector<uint32_t> cps = CodePoints(lowered);
        for (size_t k = 0; k < cps.size(); ++k)
            for (uint64_t key :
                 {GramKey(cps[k], 0), k + 1 < cps.size() ? GramKey(cps[k], cps[k + 1]) : 0})
                if (key)
                    grams.Add(FGramSlot.try_emplace(key, static_cast<uint32_t>(FGramSlot.size()))
                                  .first->second,
                              id);
    }
    FTitleAt.push_back(FLowered.size());
    FLowered.shrink_to_fit();
    categories.Finish(FCategorySlot.size());
    credits.Finish(kMostCredit + 1);
    guarantees.Finish(1);
    areas.Finish(FAreaSlot.size());
    grams.Finish(FGramSlot.size());
    FGuaranteed = std::move(guaranteed[0]);
    for (int k = kMostCredit; k >= kLeastCredit; --k) {
        FCreditAtLeast[k] = FCreditAtLeast[k + 1] | creditIs[static_cast<size_t>(k)];
        FCreditAtLeast[k].runOptimize();
        FCreditAtLeast[k].shrinkToFit();
    }
    BuildOrders();
}

void ItemIndex::BuildOrders() {
    struct Keyed {
        int64_t key, numIid;
        uint32_t id;
    };
    std::vector<Keyed> keyed(FCount);
    for (size_t s = 0; s < kSortCount; ++s) {
        const SortOrder& order = DefaultProtocol().sorts[s];
        // The order the items are numbered in needs no list of its own.
        if (order.key == ItemField::Price && !order.descending) continue;
        for (uint32_t id = 0; id < FCount; ++id) {
            const Item& it = ItemAt(id);
            int64_t v = SortValue(it, order.key);
            keyed[id] = Keyed{order.descending ? -v : v, it.num_iid, id};
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : a.numIid < b.numIid;
        });
        FOrder[s].resize(FCount);
        FRank[s].resize(FCount);
        for (uint32_t r = 0; r < FCount; ++r) {
            FOrder[s][r] = keyed[r].id;
            FRank[s][keyed[r].id] = r;
        }
    }
    // Categories of the top two levels: few, and large enough that walking the whole order for
    // one of them would pass many items of others. Each item is in at most two of them.
    std::vector<bool> own(FCategorySlot.size());
    for (const Category& c : FCatalogue.Categories()) {
        const Category* parent = FCatalogue.Find(c.parent_cid);
        if (c.parent_cid == 0 || (parent && parent->parent_cid == 0)) {
            uint32_t slot = FCategorySlot.at(c.cid);
            own[slot] = true;
            FCategoryOrder[slot];
        }
    }
    for (size_t s = 0; s < kSortCount; ++s) {
        if (FOrder[s].empty()) continue;
        for (auto& [slot, orders] : FCategoryOrder)
            orders[s].reserve(FInCategory[slot].cardinality());
        for (uint32_t id : FOrder[s])
            for (int a : ItemAt(id).ancestors)
                if (auto slot = FCategorySlot.find(a);
                    a > 0 && slot != FCategorySlot.end() && own[slot->second])
                    FCategoryOrder[slot->second][s].push_back(id);
    }
}

bool ItemIndex::TitleHas(uint32_t id, const std::string& loweredWord) const {
    const char* start = FLowered.data() + FTitleAt[id];
    size_t size = FTitleAt[id + 1] - FTitleAt[id] - 1;
    return memmem(start, size, loweredWord.data(), loweredWord.size()) != nullptr;
}

std::shared_ptr<const Roaring> ItemIndex::WordItems(const std::string& word,
                                                    const Roaring* within) const {
    std::vector<uint32_t> cps = CodePoints(word);
    std::vector<const Roaring*> grams;
    for (size_t k = 0; k < std::max<size_t>(1, cps.size() - 1); ++k) {
        auto at = FGramSlot.find(GramKey(cps[k], cps.size() > 1 ? cps[k + 1] : 0));
        if (at == FGramSlot.end()) return nullptr;
        grams.push_back(&FWithGram[at->second]);
    }
    // One character, or two: the titles holding it are exactly its gram's.
    if (cps.size() <= 2) return std::shared_ptr<const Roaring>(grams[0], [](const Roaring*) {});
    {
        std::lock_guard hold(FCacheLock);
        for (auto at = FWordCache.begin(); at != FWordCache.end(); ++at)
            if (at->first == word) {
                FWordCache.splice(FWordCache.begin(), FWordCache, at);
                return at->second;
            }
    }
    std::sort(grams.begin(), grams.end(), [](const Roaring* a, const Roaring* b) {
        return a->cardinality() < b->cardinality();
    });
    // Titles holding every pair of the word's neighbours: nearly always the word itself.
    Roaring candidates = *grams[0];
    for (size_t k = 1; k < grams.size() && !candidates.isEmpty(); ++k) candidates &= *grams[k];
    Roaring narrowed = within ? candidates & *within : candidates;
    const bool keep = narrowed.cardinality() > FTuning.titlesCheckedPerSearch;
    std::vector<uint32_t> exact;
    for (uint32_t id : keep ? candidates : narrowed)
        if (TitleHas(id, word)) exact.push_back(id);
    auto found = std::make_shared<Roaring>(exact.size(), exact.data());
    found->runOptimize();
    found->shrinkToFit();
    if (keep) {
        std::lock_guard hold(FCacheLock);
        FWordCache.emplace_front(word, found);
        size_t bytes = 0, n = 0;
        for (auto at = FWordCache.begin(); at != FWordCache.end(); ++at, ++n) {
            bytes += at->second->getSizeInBytes();
            if (n >= kCachedWords || bytes > kCachedBytes) {
                FWordCache.erase(at, FWordCache.end());
                break;
            }
        }
    }
    return found;
}

std::pair<uint32_t, uint32_t> ItemIndex::Window(const ItemQuery& q, size_t s,
                                                const std::vector<uint32_t>& ranked) const {
    const auto size = static_cast<uint32_t>(ranked.size());
    const SortOrder& order = DefaultProtocol().sorts[s];
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    if (order.key == ItemField::Price) {
        lo = q.minCents.value_or(INT64_MIN);
        hi = q.maxCents.value_or(INT64_MAX);
    } else if (order.key == ItemField::SellerCreditScore) {
        lo = q.minCredit;
        hi = q.maxCredit;
    } else {
        return {0, size};
    }
    // Along the order the sort's value rises (or falls) steadily, so the items within the
    // query's range of it lie between two ranks.
    auto valueAt = [&](uint32_t r) { return SortValue(ItemAt(ranked[r]), order.key); };
    auto firstRank = [&](auto&& past) {
        uint32_t low = 0, high = size;
        while (low < high) {
            uint32_t mid = low + (high - low) / 2;
            if (past(valueAt(mid)))
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    };
    if (order.descending)
        return {firstRank([hi](int64_t v) { return v > hi; }),
                firstRank([lo](int64_t v) { return v >= lo; })};
    return {firstRank([lo](int64_t v) { return v < lo; }),
            firstRank([hi](int64_t v) { return v <= hi; })};
}

void ItemIndex::PickPage(const ItemQuery& q, const Matches& m, ItemPage& page) const {
    const std::pair<size_t, size_t> slice = PageSlice(q.page, static_cast<int64_t>(m.count));
    const size_t first = slice.first, last = slice.second;
    if (first == last) return;
    auto add = [&](uint32_t id) { page.items.push_back(&ItemAt(id)); };
    const size_t s = q.sort;
    if (FOrder[s].empty()) {  // the order of the numbers
        if (m.whole) {
            for (size_t i = first; i < last; ++i) add(m.first + static_cast<uint32_t>(i));
            return;
        }
        std::vector<uint32_t> ids(last - first);
        m.set.rangeUint32Array(ids.data(), first, last - first);
        for (uint32_t id : ids) add(id);
        return;
    }
    const std::vector<uint32_t>* walked = &FOrder[s];
    if (auto slot = FCategorySlot.find(q.cid); q.cid > 0 && slot != FCategorySlot.end())
        if (auto own = FCategoryOrder.find(slot->second); own != FCategoryOrder.end())
            walked = &own->second[s];
    const std::vector<uint32_t>& order = *walked;
    const std::pair<uint32_t, uint32_t> window = Window(q, s, order);
    const uint32_t from = window.first, to = window.second;
    // Walking the order from the window's start finds the page after about this many items
    // when the matches are spread evenly along it.
    const double matches = static_cast<double>(m.count);
    const double walk = static_cast<double>(last) * (to - from) / matches;
    auto walkOrder = [&](auto&& has, double budget) {
        size_t seen = 0;
        for (uint32_t r = from; r < to; ++r) {
            if (r - from > budget) return false;
            if (!has(order[r])) continue;
            if (seen >= first) page.items.push_back(&ItemAt(order[r]));
            if (++seen == last) break;
        }
        return true;
    };
    if (m.whole) {
        walkOrder([&m](uint32_t id) { return m.Has(id); }, static_cast<double>(FCount));
        return;
    }
    // Rough nanoseconds an item of each way: a bitmap lookup per item walked; the matches set
    // as plain bits, then a cheap test per item walked; the matches' ranks put in order (a
    // rank read from more ranks than a cache holds costs a miss).
    using Way = ItemIndexTuning::PageWay;
    Way way = FTuning.pageWay;
    if (way == Way::Cheapest) {
        const double byLookup = 25 * walk, byBits = 2 * matches + 3 * walk + FCount / 32.0,
                     byRanks = (FCount > (1u << 20) ? 60 : 12) * matches;
        // A walk that runs far past its estimate (the matches gather late in the order) gives
        // way to the cheaper of the other two.
        if (byLookup <= byBits && byLookup <= byRanks &&
            walkOrder([&m](uint32_t id) { return m.set.contains(id); }, 4 * walk + 4096))
            return;
        page.items.clear();
        way = byBits < byRanks ? Way::Bits : Way::Ranks;
    }
    if (way == Way::Lookup) {
        walkOrder([&m](uint32_t id) { return m.set.contains(id); }, static_cast<double>(FCount));
        return;
    }
    if (way == Way::Bits) {
        thread_local std::vector<uint64_t> bits;
        bits.assign(FCount / 64 + 1, 0);
        for (uint32_t id : m.set) bits[id / 64] |= uint64_t{1} << (id % 64);
        walkOrder([](uint32_t id) { return (bits[id / 64] >> (id % 64)) & 1; },
                  static_cast<double>(FCount));
        return;
    }
    std::vector<uint32_t> ranks;
    ranks.reserve(m.count);
    for (uint32_t id : m.set) ranks.push_back(FRank[s][id]);
    auto begin = ranks.begin() + static_cast<ptrdiff_t>(first);
    auto end = ranks.begin() + static_cast<ptrdiff_t>(last);
    std::nth_element(ranks.begin(), begin, ranks.end());
    std::nth_element(begin, end - 1, ranks.end());
    std::sort(begin, end);
    for (auto at = begin; at != end; ++at) add(FOrder[s][*at]);
}

ItemPage ItemIndex::Search(const ItemQuery& q) const {
    ItemPage page;
    if (q.cid < 0 || q.sort >= kSortCount) return page;
    std::vector<std::string> words;
    for (const std::string& w : q.words) {
        // A word must be whole characters, as the scan has it; an empty one matches nothing.
        if (w.empty() || !IsValidUtf8(w)) return page;
        words.push_back(Lowered(w));
    }
    Matches m;
    // The price range: one run of item numbers.
    auto priceBelow = [this](int64_t cents, bool orEqual) {
        uint32_t low = 0, high = FCount;
        while (low < high) {
            uint32_t mid = low + (high - low) / 2;
            int64_t p = ItemAt(mid).priceCents;
            if (p < cents || (orEqual && p == cents))
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    };
    m.first = q.minCents ? priceBelow(*q.minCents, false) : 0;
    m.end = q.maxCents ? priceBelow(*q.maxCents, true) : FCount;
    if (m.first >= m.end) return page;

    std::vector<const Roaring*> sets;
    std::deque<Roaring> made;
    if (q.cid > 0) {
        auto slot = FCategorySlot.find(q.cid);
        if (slot == FCategorySlot.end()) return page;
        sets.push_back(&FInCategory[slot->second]);
    }
    const int lo = std::max(q.minCredit, kLeastCredit), hi = std::min(q.maxCredit, kMostCredit);
    if (lo > hi) return page;
    if (lo > FLeastCredit || hi < FMostCredit)
        sets.push_back(&made.emplace_back(FCreditAtLeast[lo] - FCreditAtLeast[hi + 1]));
    if (q.guaranteeOnly) sets.push_back(&FGuaranteed);
    if (!q.areas.empty()) {
        Roaring& any = made.emplace_back();
        for (const std::string& area : q.areas)
            if (auto slot = FAreaSlot.find(area); slot != FAreaSlot.end())
                any |= FInArea[slot->second];
        sets.push_back(&any);
    }
    std::vector<std::string> longer;
    std::vector<std::shared_ptr<const Roaring>> held;
    for (const std::string& w : words) {
        if (CodePoints(w).size() > 2) {
            longer.push_back(w);
            continue;
        }
        held.push_back(WordItems(w, nullptr));
        if (!held.back()) return page;
        sets.push_back(held.back().get());
    }
    std::vector<const ItemFilter*> unpacked;
    for (const ItemFilter& f : kItemFilters)
        if (!f.packed && f.asked(q)) unpacked.push_back(&f);
    if (!sets.empty() || !longer.empty() || !unpacked.empty()) {
        std::sort(sets.begin(), sets.end(), [](const Roaring* a, const Roaring* b) {
            return a->cardinality() < b->cardinality();
        });
        m.whole = false;
        if (sets.empty()) {
            m.set.addRange(m.first, m.end);
        } else {
            m.set = *sets[0];
            if (m.first > 0 || m.end < FCount) {
                Roaring run;
                run.addRange(m.first, m.end);
                m.set &= run;
            }
            for (size_t k = 1; k < sets.size() && !m.set.isEmpty(); ++k) m.set &= *sets[k];
        }
        // Longer words last, so their titles are checked only among what the rest let through.
        for (const std::string& w : longer) {
            if (m.set.isEmpty()) break;
            std::shared_ptr<const Roaring> exact = WordItems(w, &m.set);
            if (!exact) return page;
            m.set &= *exact;
        }
        // Filters no bitmap holds are tested item by item on the matches.
        for (const ItemFilter* f : unpacked) {
            std::vector<uint32_t> kept;
            for (uint32_t id : m.set)
                if (f->keeps(ItemAt(id), q)) kept.push_back(id);
            m.set = Roaring(kept.size(), kept.data());
        }
        m.count = m.set.cardinality();
    } else {
        m.count = m.end - m.first;
    }
    page.total = static_cast<int64_t>(m.count);
    PickPage(q, m, page);
    return page;
}
