/*
 * Reads bounded whole numbers and prices. ParsePriceCents splits the text at the first dot and
 * hands each side to ParseInteger, so both parts follow its digit rules.
 */
#include "Numbers.h"

#include "Decimal.h"

std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
    // "-0" is no way to write a number that may not be negative.
    std::optional<int64_t> value = ParseDecimal(text, min < 0);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

std::optional<int64_t> ParsePriceCents(std::string_view text) {
    size_t dot = text.find('.');
    // The cap of 100000000000 keeps the whole part times 100 well inside int64.
    auto whole = ParseInteger(text.substr(0, dot), 0, 100000000000LL);
    if (!whole) return std::nullopt;
    int64_t cents = 0;
    if (dot != std::string_view::npos) {
        std::string_view frac = text.substr(dot + 1);
        if (frac.empty() || frac.size() > 2) return std::nullopt;
        auto f = ParseInteger(frac, 0, 99);
        if (!f) return std::nullopt;
        // For example, "12.5" gives f = 5, which becomes 50 cents, for 1250. "12.05" gives 5, for
        // 1205.
        cents = frac.size() == 1 ? *f * 10 : *f;
    }
    return *whole * 100 + cents;
}
