#pragma once
// Numbers as feeds and requests write them: decimal digits, prices with at most two decimals.

#include <cstdint>
#include <optional>
#include <string_view>

// A whole decimal number in [min, max]; empty for anything else.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);
// A price such as "12", "12.5" or "12.50", in cents.
std::optional<int64_t> ParsePriceCents(std::string_view text);
