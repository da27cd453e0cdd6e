#pragma once
// What an item search asks for and what it finds, the filters every search path applies, and
// the reference search that tests every item in turn, which the indexed one must agree with.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "Protocol.h"

struct ItemQuery {
    int cid = 0;                     // 0: every category
    std::vector<std::string> words;  // all must occur in the title (ASCII letters without case)
    std::vector<std::string> areas;  // any one must name a word of the location
    std::optional<int64_t> minCents, maxCents;
    int minCredit = 1, maxCredit = 20;
    bool guaranteeOnly = false;
    size_t sort = 0;  // a position in the protocol's sort list
    int64_t page = 1;
};

struct ItemPage {
    int64_t total = 0;
    std::vector<const Item*> items;  // at most kPageSize
};

constexpr int kPageSize = 40;

// One way a query narrows the items. Every search path applies every filter the query asks
// for; the index holds the packed ones as sets of items and tests the others with keeps.
struct ItemFilter {
    std::string_view name;
    bool (*asked)(const ItemQuery&);
    bool (*keeps)(const Item&, const ItemQuery&);
    bool packed;
};
extern const std::span<const ItemFilter> kItemFilters;

bool Matches(const Item& item, const ItemQuery& q);
// An item's value of a reply field a sort orders by (prices and amounts in cents).
int64_t SortValue(const Item& item, ItemField field);
// True when a sorts before b in the sort order at that position (ties: lower num_iid first).
bool SortsBefore(const Item& a, const Item& b, size_t sort);
// Every item tested in turn: the reference the indexed search is compared with.
ItemPage ScanItems(const Catalogue& catalogue, const ItemQuery& q);
// Byte offset of needle in hay from 'from' on, ASCII letters compared without case.
size_t FindFolded(std::string_view hay, std::string_view needle, size_t from);
// The page's slice of n matches: [first, last); empty when the page lies past them.
std::pair<size_t, size_t> PageSlice(int64_t page, int64_t n);
