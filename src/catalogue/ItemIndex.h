#pragma once
// Item search over a loaded catalogue, answered from indexes built once at load, all in memory:
// the items' filter fields packed side by side, every sort order precomputed, the items of each
// category, and the items holding each character and each pair of neighbouring characters of
// their title. Totals are exact.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Catalogue.h"
#include "ItemSearch.h"

class ItemIndex {
public:
    explicit ItemIndex(const Catalogue& catalogue);
    // The same page ScanItems finds.
    ItemPage Search(const ItemQuery& q) const;

private:
    using List = std::vector<uint32_t>;
    struct Plan;

    void AddItem(const Item& it, std::map<std::string, uint32_t>& places);
    void BuildOrders();
    bool TitleHas(uint32_t item, const std::string& loweredWord) const;
    bool Keeps(uint32_t item, const Plan& plan) const;
    // The shortest list that holds every match (null: every item).
    void Narrow(const ItemQuery& q, Plan& plan) const;
    // A list that holds every item whose title has the word: its rarest pair's, or for a word
    // of common pairs the items that hold its two rarest.
    const List* WordCandidates(const std::string& loweredWord, Plan& plan) const;
    int64_t CountEvery(const ItemQuery& q, const Plan& plan) const;
    void PickPage(const ItemQuery& q, Plan& plan, ItemPage& page) const;

    const Catalogue& FCatalogue;
    // The filter fields of each item side by side, for tests of single items in any order...
    struct Row {
        int64_t priceCents;
        int32_t ancestors[3];
        uint32_t place;  // the item's location among the distinct locations
        uint8_t credit;
        bool guarantee;
    };
    std::vector<Row> FRows;
    // ...and the ones a pass over every item tests, a column each.
    std::vector<double> FPriceAsDouble;  // cents: whole numbers, exact as doubles
    std::vector<uint8_t> FCredit, FGuarantee;
    std::vector<std::vector<std::string>> FPlaceWords;  // the words of each distinct location
    std::string FLowered;                               // every title, ASCII letters lowered
    std::vector<size_t> FTitleAt;                       // where each title starts in FLowered
    std::vector<uint32_t> FOrder[kSortCount];           // items in each sort order
    std::vector<uint32_t> FRank[kSortCount];            // each item's place in that order
    std::vector<std::vector<uint32_t>> FInCategory;     // by category index: items under it
    std::vector<int> FCategorySlot;                     // cid to FInCategory index, -1: none
    // Items by each character of their lowered title, and by each pair of neighbours.
    std::unordered_map<uint64_t, std::vector<uint32_t>> FGrams;
};
