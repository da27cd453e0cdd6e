/*
 * Decodes a query string into a name-to-value map. Parse splits the string on "&" and splits each
 * pair at its first "=". It decodes both halves with PercentDecode, which accepts one or two hex
 * digits after "%", and Get then reads the map.
 */
#include "Query.h"

#include "Text.h"

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (hi < 0) return std::nullopt;
        int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        // One digit only: "%7" followed by a non-hex byte gives byte 0x07 and steps past one
        // digit, while "%41" gives "A" and steps past two.
        if (lo < 0) {
            out += static_cast<char>(hi);
            i += 1;
        } else {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
    }
    return out;
}

bool RawQuery::Parse(std::string_view query) {
    FValues.clear();
    for (std::string_view pair : SplitText(query, '&')) {
        size_t eq = pair.find('=');
        auto name = PercentDecode(pair.substr(0, eq));
        auto value =
            PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // A pair without "=" gets an empty value, and an empty name fails the whole parse.
        if (!name || !value || name->empty()) return false;
        if (!FValues.emplace(std::move(*name), std::move(*value)).second) return false;
    }
    return true;
}

const std::string& RawQuery::Get(const std::string& name) const {
    static const std::string kEmpty;
    auto it = FValues.find(name);
    return it == FValues.end() ? kEmpty : it->second;
}
