#include "ServedCatalogue.h"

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

}  // namespace

std::shared_ptr<const ServedCatalogue> ServedCatalogue::Load(const std::string& file, int items,
                                                             uint32_t seed, int64_t generation,
                                                             std::string& error) {
    auto served = std::make_shared<ServedCatalogue>();
    served->file = file;
    served->generation = generation;
    // The generated catalogue takes the same way through a database as an imported one.
    auto store = CatalogueStore::Open(file.empty() ? ":memory:" : file,
                                      CatalogueStore::Mode::ReadOnly, error);
    if (!store) return nullptr;
    if (file.empty() && !store->Save(Catalogue(items, seed), error)) return nullptr;
    if (!store->Load(served->catalogue, error)) return nullptr;
    // Everything a request needs is in memory now: the file may change under a running
    // service without an answer mixing two states of it.
    served->index = std::make_unique<ItemIndex>(served->catalogue);
    for (const Item& it : served->catalogue.Items()) served->bySeller[it.sellerId].push_back(&it);
    served->loadedAt = UtcNow();
    return served;
}
