#include "ServedCatalogue.h"

#include <cstdio>
#include <ctime>

#include "CatalogueStore.h"

namespace {

std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// FNV-1a over the fields with a separator after each, so that no two records read alike.
class Fnv {
public:
    Fnv& Add(const std::string& text) {
        for (unsigned char c : text) Byte(c);
        Byte(0xFF);
        return *this;
    }
    Fnv& Add(int64_t n) { return Add(std::to_string(n)); }
    uint64_t Value() const { return FHash; }

private:
    void Byte(unsigned char c) {
        FHash ^= c;
        FHash *= 0x100000001B3ULL;
    }
    uint64_t FHash = 0xCBF29CE484222325ULL;
};

// A sum of each record's hash does not depend on the order records were read in.
std::string ContentId(const Catalogue& c) {
    uint64_t sum = 0;
    for (const Item& it : c.Items())
        sum += Fnv()
                   .Add(it.num_iid)
                   .Add(it.title)
                   .Add(it.priceCents)
                   .Add(it.cid)
                   .Add(it.sellerId)
                   .Add(it.nick)
                   .Add(it.credit)
                   .Add(it.guarantee)
                   .Add(it.location)
                   .Add(it.volume)
                   .Add(it.commissionCents)
                   .Add(it.commissionRateBp)
                   .Add(it.commissionNum)
                   .Add(it.commissionVolumeCents)
                   .Add(it.picUrl)
                   .Add(it.clickUrl)
                   .Add(it.shopClickUrl)
                   .Value();
    for (const Category& cat : c.Categories())
        sum += Fnv().Add(cat.cid).Add(cat.parent_cid).Add(cat.name).Add(cat.sort_order).Value();
    sum += Fnv().Add(static_cast<int64_t>(c.Items().size())).Value();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(sum));
    return text;
}

}  // namespace

std::shared_ptr<const ServedCatalogue> ServedCatalogue::Load(const std::string& file, int items,
                                                             uint32_t seed, int64_t generation,
                                                             std::string& error,
                                                             const std::atomic<bool>* stop) {
    auto served = std::make_shared<ServedCatalogue>();
    served->file = file;
    served->generation = generation;
    // The generated catalogue takes the same way through a database as an imported one.
    auto store = CatalogueStore::Open(file.empty() ? ":memory:" : file,
                                      CatalogueStore::Mode::ReadOnly, error);
    if (!store) return nullptr;
    if (file.empty() && !store->Save(Catalogue(items, seed), error)) return nullptr;
    if (!store->Load(served->catalogue, error, stop)) return nullptr;
    if (stop && stop->load()) return error = "stopped", nullptr;
    // Everything a request needs is in memory now: the file may change under a running
    // service without an answer mixing two states of it.
    served->index = std::make_unique<ItemIndex>(served->catalogue);
    for (const Item& it : served->catalogue.Items()) served->bySeller[it.sellerId].push_back(&it);
    served->loadedAt = UtcNow();
    served->loadedAtSeconds = std::time(nullptr);
    served->id = ContentId(served->catalogue);
    return served;
}
