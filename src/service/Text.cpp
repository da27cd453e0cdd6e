#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

// GB18030 gives every GBK character its GBK bytes, so search keys, signatures and pages of
// GBK texts are what they were; and it holds every other character too, in four bytes, so an
// emoji in a title or a keyword survives instead of turning into "?".
const char* const kGbk = "GB18030";

}  // namespace

TextConverter::TextConverter(Direction direction) : FDirection(direction) {
    FCd = direction == Utf8ToGbk ? iconv_open(kGbk, "UTF-8") : iconv_open("UTF-8", kGbk);
    if (FCd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
}

TextConverter::~TextConverter() { iconv_close(FCd); }

namespace {

// Runs iconv over the whole input. At a sequence it cannot convert it asks onError, with the
// input left, how many bytes to skip (after it wrote what stands for them); 0 stops.
template <typename OnError>
void RunIconv(iconv_t cd, std::string_view in, std::string& out, OnError onError) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[512];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        size_t skip = onError(std::string_view(src, srcLeft), errno);
        if (skip == 0) return;
        src += skip;
        srcLeft -= skip;
    }
}

}  // namespace

std::string TextConverter::Convert(std::string_view in) {
    // ASCII is the same in both encodings, and most reply fields (URLs, numbers) are ASCII.
    bool ascii = true;
    for (char c : in) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(in);
    std::string out;
    out.reserve(in.size() + in.size() / 2 + 4);
    RunIconv(FCd, in, out, [this, &out](std::string_view left, int error) -> size_t {
        out.push_back('?');
        if (error != EILSEQ) return 0;  // EINVAL: an incomplete sequence at the end
        // Unrepresentable in the target or malformed in the source: one "?" for a whole
        // well-formed UTF-8 character, else for the single bad byte.
        unsigned char lead = static_cast<unsigned char>(left[0]);
        size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (FDirection == Utf8ToGbk && len > 1 && len <= left.size() &&
            IsValidUtf8(left.substr(0, len)))
            return len;
        return 1;
    });
    return out;
}

std::optional<std::string> TextConverter::ConvertExact(std::string_view in) {
    std::string out;
    bool exact = true;
    RunIconv(FCd, in, out, [&exact](std::string_view, int) -> size_t { return exact = false, 0; });
    if (!exact) return std::nullopt;
    return out;
}

Text Utf8ToGbk(std::string_view utf8) {
    return TextConverter(TextConverter::Utf8ToGbk).Convert(utf8);
}

std::string GbkToUtf8(std::string_view gbk) {
    return TextConverter(TextConverter::GbkToUtf8).Convert(gbk);
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::vector<std::string_view> SplitEvery(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = std::min(s.find(separator, start), s.size());
        parts.push_back(s.substr(start, end - start));
        if (end == s.size()) return parts;
        start = end + 1;
    }
}

std::vector<std::string_view> SplitText(std::string_view s, char separator) {
    std::vector<std::string_view> parts = SplitEvery(s, separator);
    std::erase_if(parts, [](std::string_view part) { return part.empty(); });
    return parts;
}

std::string_view TrimSpaces(std::string_view s) {
    size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

size_t CharacterCount(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}
