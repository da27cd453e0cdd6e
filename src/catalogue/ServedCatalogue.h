#pragma once
// One generation of the catalogue as it is served: loaded whole from one consistent snapshot
// of the file (or generated), with every index built, and never changed afterwards. A request
// takes the current generation once and answers from it alone; a reload builds the next one
// beside it and swaps it in whole.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Catalogue.h"
#include "ItemIndex.h"

struct ServedCatalogue {
    std::string file;        // empty: generated in memory
    int64_t generation = 0;  // 1 for the first load, one more for each reload
    std::string loadedAt;    // UTC, ISO 8601
    int64_t loadedAtSeconds = 0;
    // What the catalogue holds, as 16 hex digits: the same for the same items and categories in
    // every process that loads them, whatever the file or the order; another for any change.
    // Replicas behind a balancer say by it which catalogue answered.
    std::string id;
    Catalogue catalogue;
    std::unique_ptr<ItemIndex> index;
    // Each seller's items, in num_iid order, for the shop pages.
    std::unordered_map<int, std::vector<const Item*>> bySeller;

    // file empty: the generated catalogue of that size and seed. stop set (by another thread)
    // ends the load with an error.
    static std::shared_ptr<const ServedCatalogue> Load(const std::string& file, int items,
                                                       uint32_t seed, int64_t generation,
                                                       std::string& error,
                                                       const std::atomic<bool>* stop = nullptr);
};
