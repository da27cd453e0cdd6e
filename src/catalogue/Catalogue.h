#pragma once
// The marketplace the proxy serves: a category tree and items with their sellers, in UTF-8.
// It is loaded from the catalogue database; the generator makes one fully determined by a seed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Category {
    int cid = 0;
    int parent_cid = 0;  // 0 for the top level
    std::string name;
    int sort_order = 0;
    std::vector<int> children;  // in sort order
};

struct Item {
    int64_t num_iid = 0;
    std::string title;
    int64_t priceCents = 0;
    int cid = 0;
    int ancestors[3] = {};  // cid, its parent, its top-level category (0 where none)
    int sellerId = 0;
    std::string nick;
    int credit = 1;  // 1 to 20
    bool guarantee = false;
    std::string location;  // words separated by spaces
    int64_t volume = 0;    // sold in the last 30 days
    int64_t commissionCents = 0;
    int64_t commissionRateBp = 0;  // basis points of the price
    int64_t commissionNum = 0;
    int64_t commissionVolumeCents = 0;
    // Addresses an imported item brings along; empty: this service's own picture and pages.
    std::string picUrl, clickUrl, shopClickUrl;
};

class Catalogue {
public:
    Catalogue() = default;
    // The generated marketplace.
    Catalogue(int itemCount, uint32_t seed);

    const std::vector<Item>& Items() const { return FItems; }
    const Category* Find(int cid) const;
    // Children of parent (0: the top level), in sort order.
    std::vector<const Category*> Children(int parent) const;
    const std::vector<Category>& Categories() const { return FCategories; }
    const Item* FindItem(int64_t numIid) const;

    // Building one up from stored rows: categories first, then items in num_iid order.
    void AddCategory(int cid, int parent, std::string name, int sortOrder);
    void AddItem(Item item);
    // Links children to parents and fills the items' ancestors; false when the items are out
    // of order. A category whose parents do not lead to the top level within three levels (a
    // parent missing, a cycle) is left out, and so is every item in a category not there.
    bool Finish(std::string& error);

    // Stored rows a generation left out for breaking the catalogue's rules: never served, and
    // counted, with the first reason, for the service's health.
    struct LeftOut {
        int64_t items = 0, categories = 0;
        std::string first;
    };
    const LeftOut& RowsLeftOut() const { return FLeftOut; }
    void LeaveOutItem(int64_t numIid, const std::string& why);
    void LeaveOutCategory(int cid, const std::string& why);

private:
    void BuildCategories();
    void BuildItems(int count, uint32_t seed);

    std::vector<Category> FCategories;
    std::unordered_map<int, size_t> FIndexByCid;
    std::vector<const Category*> FTopLevel;
    std::vector<Item> FItems;
    LeftOut FLeftOut;
};
