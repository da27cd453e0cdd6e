#pragma once
// Text inside the program is a byte string in the GBK code page, extended to GB18030 so that no
// character is lost; conversions happen only at the edges (service replies, signing, widgets).

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Text = std::string;

// One iconv conversion direction. Opening a converter costs more than converting a short text,
// so a reply parser keeps one for the whole reply.
class TextConverter {
public:
    enum Direction { Utf8ToGbk, GbkToUtf8 };
    explicit TextConverter(Direction direction);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    // Never fails: a malformed input sequence becomes "?" byte by byte (every character has a
    // form in both encodings).
    std::string Convert(std::string_view in);
    // Empty for input with a malformed or incomplete sequence, where Convert would guess.
    std::optional<std::string> ConvertExact(std::string_view in);

private:
    iconv_t FCd;
    Direction FDirection;
};

Text Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The characters of UTF-8 text (bytes that start one).
size_t CharacterCount(std::string_view utf8);
// The non-empty parts of s between separators.
std::vector<std::string_view> SplitText(std::string_view s, char separator);
// Every part, empty ones included: one more than there are separators.
std::vector<std::string_view> SplitEvery(std::string_view s, char separator);
// s without the spaces at either end.
std::string_view TrimSpaces(std::string_view s);
