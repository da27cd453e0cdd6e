#pragma once
// Product feeds: CSV with a header row, or JSON Lines, one item per row, with the reply fields
// by name (in any case) plus the category path and the guarantee flag. One set of rules for
// both forms: a value is taken as written or the feed is refused, never changed on the way.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CsvReader.h"

class CatalogueStore;

struct FeedOptions {
    FeedLines::Encoding encoding = FeedLines::Encoding::Utf8;
    // Columns (or JSON keys) the feed has beyond ours are left aside instead of refusing it.
    bool ignoreUnknownColumns = false;
};

struct ImportCount {
    int64_t rows = 0, added = 0, updated = 0;
    std::vector<std::string> ignoredColumns;  // as the feed names them
};

// Reads the whole feed into the store in one transaction. A bad row refuses the feed with
// "FEED:LINE: reason" and leaves the store exactly as it was; so does a num_iid that an
// earlier row of the same feed has. progress is called now and then with the rows read so far.
bool ImportFeed(const std::string& feedPath, CatalogueStore& store, ImportCount& count,
                std::string& error, const FeedOptions& options = {},
                const std::function<void(int64_t)>& progress = {});
