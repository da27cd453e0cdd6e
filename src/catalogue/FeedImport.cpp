#include "FeedImport.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "CatalogueStore.h"
#include "Numbers.h"
#include "Text.h"
#include "ValueRules.h"

namespace {

enum Column {
    Title,
    Nick,
    Price,
    PicUrl,
    NumIid,
    ClickUrl,
    ShopClickUrl,
    Credit,
    Location,
    Volume,
    Commission,
    CommissionNum,
    CommissionRate,
    CommissionVolume,
    CategoryPath,
    Guarantee,
    kColumnCount
};

const char* const kColumnNames[kColumnCount] = {"title",           "nick",
                                                "price",           "pic_url",
                                                "num_iid",         "click_url",
                                                "shop_click_url",  "seller_credit_score",
                                                "item_location",   "volume",
                                                "commission",      "commission_num",
                                                "commission_rate", "commission_volume",
                                                "category",        "guarantee"};

// The columns every row must have; the others may be left out or empty.
bool Required(int c) {
    return c == Title || c == Nick || c == Price || c == NumIid || c == Credit || c == Location ||
           c == CategoryPath;
}

using Fields = std::array<std::optional<std::string>, kColumnCount>;

std::string AsciiLowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Header names and JSON keys are matched without case: spreadsheets capitalise them.
int ColumnOf(const std::string& name) {
    const std::string lowered = AsciiLowered(name);
    for (int c = 0; c < kColumnCount; ++c)
        if (lowered == kColumnNames[c]) return c;
    return -1;
}

// A cell that spans lines (a title pasted with its line breaks) becomes one line: each line
// end, of either kind, one space.
std::string OneLine(std::string s) {
    for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.replace(at, 2, 1, ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

std::vector<std::string> CategoryParts(const std::string& path) {
    std::vector<std::string> parts;
    for (std::string_view part : SplitEvery(path, '>')) parts.emplace_back(TrimSpaces(part));
    return parts;
}

// The rules of one row, the same for CSV and JSON Lines; each reader sets why and returns
// false at the first value that breaks one.
class RowRules {
public:
    RowRules(const Fields& f, std::string& why) : F(f), Why(why) {}

    bool Required() const {
        for (int c = 0; c < kColumnCount; ++c)
            if (::Required(c) && Text(c).empty())
                return Why = std::string("missing ") + kColumnNames[c], false;
        return true;
    }

    std::string Text(int c) const { return F[c] ? *F[c] : std::string(); }

    // A whole number in [min, max], written as digits only.
    bool Whole(int c, int64_t min, int64_t max, int64_t& out) const {
        if (Text(c).empty() && !::Required(c)) return true;
        auto v = ParseInteger(Text(c), min, max);
        if (v) return out = *v, true;
        return Why = std::string(kColumnNames[c]) + " '" + Text(c) +
                     "' is not a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max),
               false;
    }

    // An amount in yuan with at most two decimals, never below zero.
    bool Money(int c, std::optional<int64_t>& out) const {
        if (Text(c).empty() && !::Required(c)) return true;
        auto v = ParsePriceCents(Text(c));
        if (v) return out = *v, true;
        return Why = std::string(kColumnNames[c]) + " '" + Text(c) +
                     "' is not an amount such as 12 or 12.50 (at most two decimals, not "
                     "negative)",
               false;
    }

    // Excel writes TRUE and FALSE.
    bool Flag(int c, bool& out) const {
        const std::string g = AsciiLowered(Text(c));
        if (g != "" && g != "true" && g != "false" && g != "1" && g != "0")
            return Why = std::string(kColumnNames[c]) + " '" + Text(c) +
                         "' is not true, false, 1 or 0",
                   false;
        out = g == "true" || g == "1";
        return true;
    }

private:
    const Fields& F;
    std::string& Why;
};

bool ReadTexts(const RowRules& r, Item& it, std::vector<std::string>& path, std::string& why) {
    it.title = OneLine(r.Text(Title));
    it.nick = OneLine(r.Text(Nick));
    it.location = OneLine(r.Text(Location));
    const std::string category = OneLine(r.Text(CategoryPath));
    if (!ItemTextsKeepRules(it, why) || !PlainText(category, 400, why, "category")) return false;
    it.picUrl = r.Text(PicUrl);
    it.clickUrl = r.Text(ClickUrl);
    it.shopClickUrl = r.Text(ShopClickUrl);
    if (!ItemLinksKeepRules(it, why)) return false;
    path = CategoryParts(category);
    if (path.size() > 3) return why = "category has more than three levels", false;
    for (const std::string& part : path)
        if (part.empty()) return why = "category has an empty level", false;
    return true;
}

bool ReadNumbers(const RowRules& r, Item& it, std::string& why) {
    int64_t credit = 0;
    std::optional<int64_t> price, commission, rate, commissionVolume;
    if (!r.Whole(NumIid, 1, 999999999999999LL, it.num_iid) || !r.Whole(Credit, 1, 20, credit) ||
        !r.Money(Price, price) || !r.Whole(Volume, 0, 1000000000000LL, it.volume) ||
        !r.Whole(CommissionNum, 0, 1000000000000LL, it.commissionNum) ||
        !r.Money(Commission, commission) || !r.Money(CommissionRate, rate) ||
        !r.Money(CommissionVolume, commissionVolume) || !r.Flag(Guarantee, it.guarantee))
        return false;
    if (rate && *rate > 10000) return why = "commission_rate above 100", false;
    it.credit = static_cast<int>(credit);
    it.priceCents = *price;
    it.commissionRateBp = rate.value_or(0);
    // Derived amounts are computed with a check: a product too large to hold is refused, not
    // served as whatever the overflow left.
    int64_t product = 0;
    if (__builtin_mul_overflow(it.priceCents, it.commissionRateBp, &product))
        return why = "commission (price times commission_rate) is too large", false;
    it.commissionCents = commission.value_or(product / 10000);
    if (!commissionVolume && __builtin_mul_overflow(it.commissionCents, it.commissionNum, &product))
        return why = "commission_volume (commission times commission_num) is too large", false;
    it.commissionVolumeCents = commissionVolume.value_or(product);
    return true;
}

// One row's fields as an item and its category path; false with the reason for the first bad
// value.
bool ToItem(const Fields& f, Item& it, std::vector<std::string>& path, std::string& why) {
    RowRules rules(f, why);
    return rules.Required() && ReadTexts(rules, it, path, why) && ReadNumbers(rules, it, why);
}

// A JSON value as the text a CSV cell would hold: numbers as written (12.345 stays too
// precise and is refused like the same CSV cell, rather than rounded).
std::optional<std::string> CellOf(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) {
        std::string text = v.dump();
        // A float that is whole is dumped with ".0"; the amount is the same.
        if (v.is_number_float() && text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
            text.resize(text.size() - 2);
        return text;
    }
    return std::nullopt;
}

// Reads a feed into the store row by row, keeping its counts and the first line of each
// num_iid.
class Importer {
public:
    Importer(CatalogueStore& store, ImportCount& count, const FeedOptions& options,
             const std::function<void(int64_t)>& progress)
        : FStore(store), FCount(count), FOptions(options), FProgress(progress) {}

    // True once a failure was the catalogue's, not the feed's.
    bool StoreFailed() const { return FStoreFailed; }

    bool Put(const Fields& f, int64_t line, std::string& why) {
        Item it;
        std::vector<std::string> path;
        bool replaced = false;
        if (!ToItem(f, it, path, why)) return false;
        auto [first, added] = FFirstLine.emplace(it.num_iid, line);
        if (!added)
            return why = "num_iid " + std::to_string(it.num_iid) +
                         " is given again (first on line " + std::to_string(first->second) + ")",
                   false;
        it.cid = FStore.CategoryOf(path, why);
        it.sellerId = it.cid > 0 ? FStore.SellerOf(it.nick, why) : -1;
        if (it.cid <= 0 || it.sellerId < 0 || !FStore.Put(it, why, &replaced))
            return FStoreFailed = true, false;
        ++FCount.rows;
        ++(replaced ? FCount.updated : FCount.added);
        if (FProgress && FCount.rows % 100000 == 0) FProgress(FCount.rows);
        return true;
    }

    // A column of the feed: ours, or -1 for one set aside; false for one refused.
    bool Column(const std::string& name, const char* noun, int& column, std::string& why) {
        column = ColumnOf(name);
        if (column >= 0) return true;
        if (!FOptions.ignoreUnknownColumns)
            return why = std::string("unknown ") + noun + " '" + name +
                         "' (--ignore-unknown-columns leaves such columns aside)",
                   false;
        if (std::find(FCount.ignoredColumns.begin(), FCount.ignoredColumns.end(), name) ==
            FCount.ignoredColumns.end())
            FCount.ignoredColumns.push_back(name);
        return true;
    }

    bool JsonRow(const std::string& text, int64_t line, std::string& why) {
        nlohmann::json row = nlohmann::json::parse(text, nullptr, false);
        if (row.is_discarded() || !row.is_object()) return why = "not a JSON object", false;
        Fields f;
        for (auto& [key, value] : row.items()) {
            int c = -1;
            if (!Column(key, "field", c, why)) return false;
            if (c < 0 || value.is_null()) continue;
            if (f[c]) return why = "field '" + key + "' given twice", false;
            f[c] = CellOf(value);
            if (!f[c]) return why = key + " is not a string, number or flag", false;
        }
        return Put(f, line, why);
    }

    bool JsonLines(FeedLines& lines, int64_t& line, std::string& why) {
        for (std::string text; lines.Next(text, why);) {
            line = lines.Line();
            if (text.find_first_not_of(" \t") == std::string::npos) continue;
            if (!JsonRow(text, line, why)) return false;
        }
        line = lines.Line();
        return why.empty();
    }

    bool Header(CsvReader& csv, int64_t& line, std::vector<int>& columns, std::string& why) {
        std::vector<std::string> header;
        if (!csv.Next(header, line, why)) return why = why.empty() ? "no header row" : why, false;
        for (const std::string& name : header) {
            int c = -1;
            if (!Column(name, "column", c, why)) return false;
            if (c >= 0 && std::find(columns.begin(), columns.end(), c) != columns.end())
                return why = "column '" + name + "' given twice", false;
            columns.push_back(c);
        }
        for (int c = 0; c < kColumnCount; ++c)
            if (Required(c) && std::find(columns.begin(), columns.end(), c) == columns.end())
                return why = std::string("missing column ") + kColumnNames[c], false;
        return true;
    }

    bool Csv(FeedLines& lines, int64_t& line, std::string& why) {
        CsvReader csv(lines);
        std::vector<int> columns;
        if (!Header(csv, line, columns, why)) return false;
        for (std::vector<std::string> cells; csv.Next(cells, line, why);) {
            if (cells.size() != columns.size())
                return why = std::to_string(cells.size()) + " fields where the header has " +
                             std::to_string(columns.size()),
                       false;
            Fields f;
            for (size_t i = 0; i < cells.size(); ++i)
                if (columns[i] >= 0) f[columns[i]] = std::move(cells[i]);
            if (!Put(f, line, why)) return false;
        }
        if (!why.empty()) line = lines.Line();
        return why.empty();
    }

private:
    CatalogueStore& FStore;
    ImportCount& FCount;
    const FeedOptions& FOptions;
    const std::function<void(int64_t)>& FProgress;
    std::unordered_map<int64_t, int64_t> FFirstLine;
    bool FStoreFailed = false;
};

bool LooksLikeJsonLines(const std::string& feedPath, std::istream& in) {
    auto endsWith = [&feedPath](const char* tail) {
        size_t n = std::char_traits<char>::length(tail);
        return feedPath.size() > n && feedPath.compare(feedPath.size() - n, n, tail) == 0;
    };
    if (endsWith(".jsonl") || endsWith(".ndjson")) return true;
    in >> std::ws;
    bool json = in.peek() == '{';
    in.clear();
    in.seekg(0);
    return json;
}

}  // namespace

bool ImportFeed(const std::string& feedPath, CatalogueStore& store, ImportCount& count,
                std::string& error, const FeedOptions& options,
                const std::function<void(int64_t)>& progress) {
    std::ifstream in(feedPath, std::ios::binary);
    if (!in) return error = "cannot read " + feedPath, false;
    const bool json = LooksLikeJsonLines(feedPath, in);
    count = {};
    if (!store.Begin(error)) return false;
    Importer importer(store, count, options, progress);
    FeedLines lines(in, options.encoding);
    int64_t line = 0;
    std::string why;
    bool ok = json ? importer.JsonLines(lines, line, why) : importer.Csv(lines, line, why);
    if (ok && in.bad()) why = "read error", ok = false;
    if (!ok) {
        store.Rollback();
        // The catalogue's own failures (a full disk, a lock) name the catalogue, not a row.
        error = importer.StoreFailed() ? why : feedPath + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    if (!store.Commit(error)) return false;
    // Items replaced leave freed pages and index pieces behind: give them back.
    return count.updated == 0 || store.Compact(error);
}
