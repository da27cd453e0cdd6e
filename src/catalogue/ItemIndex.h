#pragma once
// Item search over a loaded catalogue whose cost does not grow with the catalogue: every filter
// is a compressed bitmap (the items of each category, credit level, location word, the
// guarantee, and each character and pair of neighbouring characters of the titles), so the
// exact set of matches is a few intersections and the exact total its count; the items are
// numbered in price order, so a price range is one run of numbers; and a page is found by
// walking the precomputed sort order only as far as it lies, or by ordering the matches when
// they are few. Built once at load and never changed; safe to search from many threads.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <roaring/roaring.hh>
#include <string>
#include <unordered_map>
#include <vector>

#include "Catalogue.h"
#include "ItemSearch.h"

// What the search chooses for itself; tests fix each choice to compare every way with the scan.
struct ItemIndexTuning {
    // How a page is found along a sort order: the cheapest for the query, or always by looking
    // each item walked up in the matches, by the matches set out as plain bits first, or by
    // putting the matches' ranks in order.
    enum class PageWay { Cheapest, Lookup, Bits, Ranks } pageWay = PageWay::Cheapest;
    // A word whose characters occur together in more titles than this (within what the other
    // filters let through) has its exact items found over the whole catalogue once and kept
    // for the generation; below it, the titles are checked for each search.
    uint64_t titlesCheckedPerSearch = 20000;
};

class ItemIndex {
public:
    explicit ItemIndex(const Catalogue& catalogue, ItemIndexTuning tuning = {});
    // The same page ScanItems finds.
    ItemPage Search(const ItemQuery& q) const;

private:
    struct Matches;

    void BuildOrders();
    // The exact items whose title holds the lowered word, narrowed to within (null: all).
    // Null when the word's characters never occur together.
    std::shared_ptr<const Roaring> WordItems(const std::string& loweredWord,
                                             const Roaring* within) const;
    bool TitleHas(uint32_t id, const std::string& loweredWord) const;
    void PickPage(const ItemQuery& q, const Matches& m, ItemPage& page) const;
    // The places along an order (sort s, or a category's part of it) between which every item
    // the query's ranges let through lies.
    std::pair<uint32_t, uint32_t> Window(const ItemQuery& q, size_t s,
                                         const std::vector<uint32_t>& order) const;
    const Item& ItemAt(uint32_t id) const { return FCatalogue.Items()[FItemAt[id]]; }

    const Catalogue& FCatalogue;
    const ItemIndexTuning FTuning;
    uint32_t FCount = 0;
    std::vector<uint32_t> FItemAt;     // item number (price order) to the catalogue's index
    std::vector<Roaring> FInCategory;  // by category slot: items under it, at any depth
    std::unordered_map<int, uint32_t> FCategorySlot;
    Roaring FCreditAtLeast[22];  // [k]: items whose seller's credit is k or more
    int FLeastCredit = 1, FMostCredit = 20;
    Roaring FGuaranteed;
    std::vector<Roaring> FInArea;  // by location word slot
    std::unordered_map<std::string, uint32_t> FAreaSlot;
    std::vector<Roaring> FWithGram;  // by gram slot: items holding a character or a pair
    std::unordered_map<uint64_t, uint32_t> FGramSlot;
    std::string FLowered;            // every title, ASCII letters lowered, by item number
    std::vector<uint64_t> FTitleAt;  // where each title starts in FLowered
    // Each sort order as item numbers by rank and ranks by item number; empty for the order
    // the items are numbered in.
    std::vector<uint32_t> FOrder[kSortCount], FRank[kSortCount];
    // The same orders within each category of the top two levels, so a page of one is found
    // by walking only its own items: by category slot.
    std::unordered_map<uint32_t, std::array<std::vector<uint32_t>, kSortCount>> FCategoryOrder;

    // The exact items of words whose characters occur together in many titles without the
    // word (stock phrases), kept for the generation so each is checked title by title once.
    mutable std::mutex FCacheLock;
    mutable std::list<std::pair<std::string, std::shared_ptr<const Roaring>>> FWordCache;
};
