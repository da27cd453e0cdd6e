/*
 * The reference item search and the filter table that every search path shares. Each filter pairs
 * a test of whether the query asks for it with a test of one item, and Matches keeps an item only
 * when it passes every filter asked for. ScanItems runs Matches over every item, takes the number
 * of hits as the total, and orders only as far as the end of the requested page with SortsBefore.
 * SortsBefore breaks ties by num_iid, so any two distinct items have a fixed order.
 */
#include "ItemSearch.h"

#include <algorithm>

#include "Text.h"

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Always(const ItemQuery&) { return true; }

bool InCategory(const Item& it, const ItemQuery& q) {
    // A cid of 0 lets every item through; otherwise the item passes when cid equals any of its
    // first three ancestors.
    return !q.cid || it.ancestors[0] == q.cid || it.ancestors[1] == q.cid ||
           it.ancestors[2] == q.cid;
}

bool InPriceRange(const Item& it, const ItemQuery& q) {
    // A missing bound becomes the int64 extreme, so it excludes nothing.
    return it.priceCents >= q.minCents.value_or(INT64_MIN) &&
           it.priceCents <= q.maxCents.value_or(INT64_MAX);
}

bool InCreditRange(const Item& it, const ItemQuery& q) {
    return it.credit >= q.minCredit && it.credit <= q.maxCredit;
}

bool InArea(const Item& it, const ItemQuery& q) {
    // Whole space-separated location words are compared exactly, so an area that is only part of a
    // word does not match.
    for (std::string_view name : SplitText(it.location, ' '))
        if (std::find(q.areas.begin(), q.areas.end(), name) != q.areas.end()) return true;
    return false;
}

bool HasWords(const Item& it, const ItemQuery& q) {
    // Every word must occur in the title. A word that is not valid UTF-8 fails every item, so such
    // a query finds nothing.
    for (const std::string& w : q.words)
        if (!IsValidUtf8(w) || FindFolded(it.title, w, 0) == std::string_view::npos) return false;
    return true;
}

}  // namespace

namespace {

const ItemFilter kFilters[] = {
    {"category", [](const ItemQuery& q) { return q.cid != 0; }, InCategory, true},
    {"price", [](const ItemQuery& q) { return q.minCents || q.maxCents; }, InPriceRange, true},
    {"credit", Always, InCreditRange, true},
    {"guarantee", [](const ItemQuery& q) { return q.guaranteeOnly; },
     [](const Item& it, const ItemQuery&) { return it.guarantee; }, true},
    {"area", [](const ItemQuery& q) { return !q.areas.empty(); }, InArea, true},
    {"words", [](const ItemQuery& q) { return !q.words.empty(); }, HasWords, true},
};

}  // namespace

const std::span<const ItemFilter> kItemFilters = kFilters;

size_t FindFolded(std::string_view hay, std::string_view needle, size_t from) {
    // An empty needle finds nothing rather than matching at offset 0.
    if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
    // The bound is written as i + size <= hay size so it cannot underflow. A from past the end
    // simply finds nothing.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && AsciiLower(hay[i + k]) == AsciiLower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

bool Matches(const Item& item, const ItemQuery& q) {
    for (const ItemFilter& f : kItemFilters)
        if (f.asked(q) && !f.keeps(item, q)) return false;
    return true;
}

int64_t SortValue(const Item& item, ItemField field) {
    switch (field) {
        case ItemField::Price:
            return item.priceCents;
        case ItemField::SellerCreditScore:
            return item.credit;
        case ItemField::Volume:
            return item.volume;
        case ItemField::CommissionNum:
            return item.commissionNum;
        case ItemField::CommissionVolume:
            return item.commissionVolumeCents;
        case ItemField::Commission:
            return item.commissionCents;
        case ItemField::CommissionRate:
            return item.commissionRateBp;
        default:
            return item.num_iid;
    }
}

bool SortsBefore(const Item& a, const Item& b, size_t sort) {
    const SortOrder& order = DefaultProtocol().sorts[sort];
    int64_t va = SortValue(a, order.key), vb = SortValue(b, order.key);
    // For example, in a descending sort with va 500 and vb 300, a comes first. With equal values,
    // the lower num_iid comes first.
    if (va != vb) return order.descending ? va > vb : va < vb;
    return a.num_iid < b.num_iid;
}

std::pair<size_t, size_t> PageSlice(int64_t page, int64_t n) {
    // For example, with n = 81 there are 3 pages. Page 3 gives {80, 81} and page 4 gives {0, 0}.
    // With n = 0, even page 1 is empty.
    if (page < 1 || (page - 1) >= (n + kPageSize - 1) / kPageSize) return {0, 0};
    auto first = static_cast<size_t>((page - 1) * kPageSize);
    return {first, std::min(static_cast<size_t>(n), first + kPageSize)};
}

ItemPage ScanItems(const Catalogue& catalogue, const ItemQuery& q) {
    std::vector<const Item*> hits;
    for (const Item& it : catalogue.Items())
        if (Matches(it, q)) hits.push_back(&it);
    ItemPage page;
    page.total = static_cast<int64_t>(hits.size());
    auto [first, last] = PageSlice(q.page, page.total);
    // Only the requested page needs to be in order.
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(last), hits.end(),
                      [&q](const Item* a, const Item* b) { return SortsBefore(*a, *b, q.sort); });
    page.items.assign(hits.begin() + static_cast<ptrdiff_t>(first),
                      hits.begin() + static_cast<ptrdiff_t>(last));
    return page;
}
