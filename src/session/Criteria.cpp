/*
 * Turns the window's search criteria into service requests. NormalizeCriteria rewrites a Criteria
 * in place and reports what it changed. SearchKey hashes the nine key fields as they are.
 * BuildConditions maps list positions through the service's tables into one page's request.
 * PriceCents, PriceText and ParseCategoryId convert between texts and numbers.
 */
#include "Criteria.h"

#include <cstdio>
#include <utility>

#include "Decimal.h"
#include "MD5.h"
#include "Service.h"
#include "Text.h"

// The GBK bytes of the texts are hashed as they stand, so only identical bytes give the same key.
Text SearchKey(const Criteria& c) {
    Text joined = c.Keyword + c.NodeCaption + c.StartPrice + c.EndPrice +
                  std::to_string(c.SortIndex) + std::to_string(c.StartCreditIndex) +
                  std::to_string(c.EndCreditIndex) + std::to_string(c.AreaIndex) +
                  (c.Guarantee ? "1" : "0");
    return MD5Print(MD5String(joined));
}

namespace {

// U+FF01..U+FF5E are U+0021..U+007E in full width (UTF-8 EF BC 81 .. EF BD 9E); U+3000 (E3 80
// 80) is the ideographic space.
std::string FoldFullWidth(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(utf8[i + k]); };
        // The i + 2 bound guarantees three bytes. For EF BC A9, code is ((0x3C << 6) | 0x29) +
        // 0xF000 = 0xFF29, which maps to 0x29 - 0x01 + 0x21 = 'I'.
        if (i + 2 < utf8.size() && b(0) == 0xEF && (b(1) == 0xBC || b(1) == 0xBD)) {
            const int code = ((b(1) & 0x3F) << 6 | (b(2) & 0x3F)) + 0xF000;  // U+FF00 + ...
            if (code >= 0xFF01 && code <= 0xFF5E) {
                out += static_cast<char>(code - 0xFF01 + 0x21);
                i += 3;
                continue;
            }
        }
        if (i + 2 < utf8.size() && b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
            out += ' ';
            i += 3;
            continue;
        }
        // Every other byte is copied unchanged, including bytes of incomplete sequences.
        out += utf8[i++];
    }
    return out;
}

}  // namespace

NormalizeChanges NormalizeCriteria(Criteria& c) {
    NormalizeChanges changed;
    // The same search whichever way the keyword was typed, and the service's words match it.
    if (const Text folded = Utf8ToGbk(FoldFullWidth(GbkToUtf8(c.Keyword))); folded != c.Keyword) {
        c.Keyword = folded;
        changed.keyword = true;
    }
    // Trimming bytes <= 32 never splits a character, because GB18030 lead bytes are 0x81 and up
    // and trail bytes 0x30 and up.
    size_t first = 0, last = c.Keyword.size();
    while (first < last && static_cast<unsigned char>(c.Keyword[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(c.Keyword[last - 1]) <= 32) --last;
    if (first != 0 || last != c.Keyword.size()) {
        c.Keyword = c.Keyword.substr(first, last - first);
        changed.keyword = true;
    }
    // Ordered by value, and the texts swap too, so each box's text still matches its value.
    if (c.StartPriceValue > c.EndPriceValue) {
        std::swap(c.StartPriceValue, c.EndPriceValue);
        std::swap(c.StartPrice, c.EndPrice);
        changed.prices = true;
    }
    // A position of -1, meaning nothing selected, sorts before every real one.
    if (c.StartCreditIndex > c.EndCreditIndex) {
        std::swap(c.StartCreditIndex, c.EndCreditIndex);
        changed.credits = true;
    }
    return changed;
}

Tbk_Items_Cond BuildConditions(const Criteria& c, int pageNo, const Text& baseUrl,
                               const Text& pid) {
    Tbk_Items_Cond cond;
    cond.cid = std::to_string(c.CategoryId);
    cond.pid = pid;
    cond.area = TableValue(RegionValues(), c.AreaIndex);
    cond.url = baseUrl + kItemsPath;
    cond.sort = TableValue(SortKeys(), c.SortIndex);
    cond.keyword = c.Keyword;
    cond.start_price = c.StartPrice;
    cond.end_price = c.EndPrice;
    cond.page_no = std::to_string(pageNo);
    cond.start_credit = TableValue(CreditLevels(), c.StartCreditIndex);
    cond.end_credit = TableValue(CreditLevels(), c.EndCreditIndex);
    // Without a guarantee the condition keeps its default value.
    if (c.Guarantee) cond.guarantee = "true";
    return cond;
}

// "9.9" gives whole "9" and part "9", padded to "990", which is 990. "0.01" gives 1, and "120"
// gives 12000. "9.", ".5" and "1.234" give -1.
int64_t PriceCents(const Text& text) {
    size_t dot = text.find('.');
    const Text whole = text.substr(0, dot),
               part = dot == Text::npos ? Text() : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 9 || part.size() > 2 || (dot != Text::npos && part.empty()))
        return -1;
    int64_t cents = 0;
    // The digit check covers the whole and the part, so a sign, a second dot or a space gives -1.
    for (char ch : whole + part + Text(2 - part.size(), '0')) {
        if (ch < '0' || ch > '9') return -1;
        cents = cents * 10 + (ch - '0');
    }
    // Nine whole digits can still exceed the limit: "999999999.5" is 99999999950, above
    // 99999999900.
    return cents <= kMaxPriceCents ? cents : -1;
}

Text PriceText(int64_t cents) {
    // Written into a buffer: gcc 12 at -O3 takes a literal joined to a string for an
    // overlapping copy and stops a Release build.
    char text[32];
    // 990 splits into 9 and 90, which is written "9.9". 1 splits into 0 and 1, which is written
    // "0.01".
    const long long whole = cents / 100, part = cents % 100;
    if (part == 0)
        std::snprintf(text, sizeof text, "%lld", whole);
    else if (part % 10 == 0)
        std::snprintf(text, sizeof text, "%lld.%lld", whole, part / 10);
    else
        std::snprintf(text, sizeof text, "%lld.%02lld", whole, part);
    return text;
}

bool ParseCategoryId(const Text& text, int32_t& id) {
    std::optional<int64_t> value = ParseDecimal(text, true);
    // The range is checked on the 64-bit value before it is narrowed.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return false;
    id = static_cast<int32_t>(*value);
    return true;
}
