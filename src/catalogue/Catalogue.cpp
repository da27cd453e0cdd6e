/*
 * Holds the category tree and the items and checks them before use. The generating constructor
 * builds a fixed tree from kTopCategories and draws items from a seed. Entries added one by one
 * through AddCategory and AddItem become usable only after Finish. Finish drops categories whose
 * parent chain does not reach the top, relinks children in sort order, and refuses items that are
 * not in rising num_iid order. It also drops items of unknown categories and fills each item's
 * ancestors. FIndexByCid maps a cid to its position in FCategories and must be rebuilt whenever
 * that vector changes.
 */
#include "Catalogue.h"

#include <algorithm>
#include <random>
#include <string_view>

#include "CatalogueData.h"
#include "Text.h"

namespace {

// Our own draws from the engine, so the catalogue is the same with every standard library.
struct Dice {
    std::mt19937 engine;
    explicit Dice(uint32_t seed) : engine(seed) {}
    // n must be positive. Below(6) gives 0 to 5.
    int Below(int n) { return static_cast<int>(engine() % static_cast<uint32_t>(n)); }
    // Both ends are included: Between(1, 5) is 1 + Below(5), so 1 to 5.
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
};

}  // namespace

// A negative count gives no items. Finish's error is ignored because generated ids rise by one
// each, so its order check cannot fail.
Catalogue::Catalogue(int itemCount, uint32_t seed) {
    BuildCategories();
    BuildItems(std::max(0, itemCount), seed);
    std::string unused;
    Finish(unused);
}

// A repeated cid points the index at the later entry, and the earlier one stays in the vector.
void Catalogue::AddCategory(int cid, int parent, std::string name, int sortOrder) {
    FIndexByCid[cid] = FCategories.size();
    FCategories.push_back(Category{cid, parent, std::move(name), sortOrder, {}});
}

void Catalogue::AddItem(Item item) { FItems.push_back(std::move(item)); }

void Catalogue::LeaveOutItem(int64_t numIid, const std::string& why) {
    // Only the first left-out entry of either kind keeps its reason. The rest are only counted.
    if (FLeftOut.items + FLeftOut.categories == 0)
        FLeftOut.first = "item " + std::to_string(numIid) + ": " + why;
    ++FLeftOut.items;
}

void Catalogue::LeaveOutCategory(int cid, const std::string& why) {
    if (FLeftOut.items + FLeftOut.categories == 0)
        FLeftOut.first = "category " + std::to_string(cid) + ": " + why;
    ++FLeftOut.categories;
}

bool Catalogue::Finish(std::string& error) {
    // The tree is three levels at most: a chain of parents that does not reach the top within
    // them has a parent missing or runs in a circle.
    auto reachesTop = [this](const Category& c) {
        int parent = c.parent_cid;
        // A top category returns at level 0. A third-level category takes two lookups to reach
        // parent 0. A fourth level, or a cycle, runs out of levels.
        for (int level = 0; level < 3; ++level) {
            if (parent == 0) return true;
            auto at = FIndexByCid.find(parent);
            if (at == FIndexByCid.end()) return false;
            parent = FCategories[at->second].parent_cid;
        }
        return false;
    };
    std::vector<Category> kept;
    for (const Category& c : FCategories)
        if (reachesTop(c))
            kept.push_back(c);
        else
            LeaveOutCategory(c.cid, "its parents do not lead to the top level");
    // A kept category's parent is kept too, because the parent's chain is a shorter part of the
    // child's own. So at() below finds every parent.
    if (kept.size() != FCategories.size()) {
        FCategories = std::move(kept);
        FIndexByCid.clear();
        for (size_t i = 0; i < FCategories.size(); ++i) FIndexByCid[FCategories[i].cid] = i;
    }
    FTopLevel.clear();
    for (Category& c : FCategories) c.children.clear();
    std::vector<Category*> order;
    for (Category& c : FCategories) order.push_back(&c);
    // Ties in sort_order fall to the lower cid, and each children list is rebuilt in this order.
    std::stable_sort(order.begin(), order.end(), [](const Category* a, const Category* b) {
        return a->sort_order != b->sort_order ? a->sort_order < b->sort_order : a->cid < b->cid;
    });
    for (Category* c : order) {
        if (c->parent_cid == 0)
            FTopLevel.push_back(c);
        else
            FCategories[FIndexByCid.at(c->parent_cid)].children.push_back(c->cid);
    }
    size_t keptItems = 0;
    for (size_t i = 0; i < FItems.size(); ++i) {
        Item& it = FItems[i];
        // Equal numbers are refused too. FindItem's binary search relies on strictly rising
        // numbers.
        if (i && FItems[i - 1].num_iid >= it.num_iid)  // a number survives being moved from
            return error = "items out of order at " + std::to_string(it.num_iid), false;
        // cid 0 means no category. Such an item is kept with all ancestors 0.
        if (it.cid && !Find(it.cid)) {
            LeaveOutItem(it.num_iid, "its category is not in the catalogue");
            continue;
        }
        int a = it.cid;
        // For an item in cid 200 under 70 under 3, the ancestors are {200, 70, 3}. An item in 70
        // gets {70, 3, 0}.
        for (int level = 0; level < 3; ++level) {
            it.ancestors[level] = a;
            const Category* c = a ? Find(a) : nullptr;
            a = c ? c->parent_cid : 0;
        }
        // Compacts kept items toward the front, keeping their order.
        if (keptItems != i) FItems[keptItems] = std::move(it);
        ++keptItems;
    }
    FItems.resize(keptItems);
    return true;
}

const Item* Catalogue::FindItem(int64_t numIid) const {
    auto at = std::lower_bound(FItems.begin(), FItems.end(), numIid,
                               [](const Item& it, int64_t id) { return it.num_iid < id; });
    return at != FItems.end() && at->num_iid == numIid ? &*at : nullptr;
}

void Catalogue::BuildCategories() {
    auto add = [this](int parent, std::string_view name, int order) {
        // Cids are positions plus one, so FCategories[parent - 1] is the parent.
        int cid = static_cast<int>(FCategories.size()) + 1;
        AddCategory(cid, parent, std::string(name), order);
        if (parent) FCategories[size_t(parent) - 1].children.push_back(cid);
        return cid;
    };
    // Top-level categories take cids 1 to 65, in the order the client's pictures follow.
    for (int k = 0; k < 65; ++k) add(0, kTopCategories[k].name, k + 1);
    for (int k = 0; k < 65; ++k) {
        int order = 1;
        // The format is children split by '|', each written as name or name>grand,grand. So
        // "A>x,y|B" gives A with x and y under it, and B with none.
        for (std::string_view child : SplitText(kTopCategories[k].children, '|')) {
            size_t gt = child.find('>');
            int cid = add(k + 1, child.substr(0, gt), order++);
            if (gt == std::string_view::npos) continue;
            int sub = 1;
            for (std::string_view grand : SplitText(child.substr(gt + 1), ','))
                add(cid, grand, sub++);
        }
    }
}

const Category* Catalogue::Find(int cid) const {
    auto at = FIndexByCid.find(cid);
    return at == FIndexByCid.end() ? nullptr : &FCategories[at->second];
}

std::vector<const Category*> Catalogue::Children(int parent) const {
    // FTopLevel is filled by Finish.
    if (parent == 0) return FTopLevel;
    std::vector<const Category*> out;
    if (const Category* p = Find(parent))
        for (int cid : p->children) out.push_back(Find(cid));
    return out;
}

void Catalogue::BuildItems(int count, uint32_t seed) {
    Dice dice(seed);
    std::vector<int> leaves;
    // Categories with no children, as built so far. There must be at least one when count is above
    // zero.
    for (const Category& c : FCategories)
        if (c.children.empty()) leaves.push_back(c.cid);
    struct Seller {
        std::string nick;
        int credit;
        bool guarantee;
        std::string location;
    };
    // One seller per eight items and at least one, so 300 items give 37 sellers.
    std::vector<Seller> sellers(std::max(1, count / 8));
    for (size_t s = 0; s < sellers.size(); ++s) {
        Seller& x = sellers[s];
        int first = dice.Below(kNickPartCount);
        // Adds 1 to count-1 modulo the count, so second never equals first.
        int second = (first + 1 + dice.Below(kNickPartCount - 1)) % kNickPartCount;
        x.nick =
            std::string(kNickParts[first]) + kNickParts[second] + "小店" + std::to_string(s + 1);
        // Most sellers are in the lower credit levels, a few reach the crowns.
        int r = dice.Below(100);
        // The shares are 45, 35, 15 and 5 percent.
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
        // The product of two draws from 0 to 999, divided by a million, leans toward low values.
        // Draws of 500 and 500 over a span of 1000 add 250. The 64-bit product avoids int
        // overflow, and priceHigh itself is never reached.
        int yuan = data.priceLow +
                   static_cast<int>(int64_t{span} * dice.Below(1000) * dice.Below(1000) / 1000000);
        static const int kCents[] = {0, 0, 50, 90, 99, 80};
        // 0 appears twice in kCents, so whole yuan come up twice as often.
        it.priceCents = yuan * 100 + kCents[dice.Below(6)];
        it.sellerId = dice.Below(static_cast<int>(sellers.size()));
        const Seller& seller = sellers[it.sellerId];
        it.nick = seller.nick;
        it.credit = seller.credit;
        it.guarantee = seller.guarantee;
        it.location = seller.location;
        // One item in five has no sales. The rest get 0 to 980.
        it.volume = dice.Chance(20) ? 0 : dice.Below(100) * dice.Below(100) / 10;
        // Basis points from 50 to 3000, that is 0.5% to 30%. A price of 10000 cents at 1500 gives
        // a commission of 1500 cents, truncated.
        it.commissionRateBp = dice.Between(50, 3000);
        it.commissionCents = it.priceCents * it.commissionRateBp / 10000;
        it.commissionNum = it.volume ? dice.Below(static_cast<int>(it.volume) + 1) : 0;
        // Uses the truncated per-item commission times commissionNum, which ranges from 0 up to
        // volume.
        it.commissionVolumeCents = it.priceCents * it.commissionRateBp / 10000 * it.commissionNum;
        FItems.push_back(std::move(it));
    }
}
