/*
 * Escapes text for XML and HTML output and writes integers and cent amounts, appending to a
 * caller's string. XmlReplacement holds the XML substitutions: AppendXmlText builds a 256-entry
 * table from it once and copies the plain runs between replacements. HtmlText also replaces the
 * apostrophe. AppendHtmlXml XML-escapes text that holds HTML specials only after HTML-escaping it,
 * so "&" ends up as "&amp;amp;". HighlightTitle HTML-escapes a title and wraps each run of matched
 * bytes in one span.
 */
#include "Markup.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "ItemSearch.h"

namespace {

// Control characters other than tab and line ends are not allowed in XML.
bool DroppedFromXml(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Gives the entity for a special character, "" for a control character to drop, and null for a
// byte kept as is.
const char* XmlReplacement(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return DroppedFromXml(static_cast<unsigned char>(c)) ? "" : nullptr;
    }
}

void AppendHtmlChar(std::string& out, char c) {
    if (c == '\'')
        out += "&#39;";
    else if (c == '&' || c == '<' || c == '>' || c == '"')
        out += XmlReplacement(c);
    else
        out += c;
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
    // Most texts hold nothing to replace: one pass to find out, one copy.
    static const auto kSpecial = [] {
        std::array<bool, 256> special{};
        for (int c = 0; c < 256; ++c)
            special[static_cast<size_t>(c)] = XmlReplacement(static_cast<char>(c));
        return special;
    }();
    auto special = [](char c) { return kSpecial[static_cast<unsigned char>(c)]; };
    if (std::none_of(text.begin(), text.end(), special)) {
        out.append(text);
        return;
    }
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        if (!special(text[i])) continue;
        // Copies the plain bytes since the last replacement; a dropped byte appends nothing.
        out.append(text.substr(plain, i - plain));
        out += XmlReplacement(text[i]);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendXmlText(out, text);
    return out;
}

std::string HtmlText(std::string_view text) {
    // Most texts hold nothing to replace.
    if (text.find_first_of("&<>\"'") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) AppendHtmlChar(out, c);
    return out;
}

void AppendHtmlXml(std::string& out, std::string_view text) {
    if (text.find_first_of("&<>\"'") == std::string_view::npos)
        AppendXmlText(out, text);  // nothing for HTML to escape, the common case
    else
        AppendXmlText(out, HtmlText(text));
}

std::string HighlightTitle(std::string_view title, const std::vector<std::string>& words) {
    if (words.empty()) return HtmlText(title);
    // One flag per byte, so overlapping or touching matches merge: words "ab" and "bc" in "abcd"
    // mark bytes 0 to 2 and give one span around "abc".
    std::vector<bool> marked(title.size(), false);
    for (const std::string& w : words)
        for (size_t at = FindFolded(title, w, 0); at != std::string_view::npos;
             at = FindFolded(title, w, at + w.size()))
            std::fill(marked.begin() + static_cast<ptrdiff_t>(at),
                      marked.begin() + static_cast<ptrdiff_t>(at + w.size()), true);
    std::string out;
    for (size_t i = 0; i < title.size(); ++i) {
        // A span opens only where a marked run begins and closes where it ends.
        if (marked[i] && (i == 0 || !marked[i - 1])) out += "<span class=h>";
        AppendHtmlChar(out, title[i]);
        if (marked[i] && (i + 1 == title.size() || !marked[i + 1])) out += "</span>";
    }
    return out;
}

void AppendNumber(std::string& out, int64_t n) {
    // Twenty characters hold any int64, sign included.
    char buf[24];
    out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

void AppendMoney(std::string& out, int64_t cents) {
    // A negative amount keeps its sign on the whole part; the parts are taken from its size.
    if (cents < 0) out += '-';
    // Negating in unsigned arithmetic also handles INT64_MIN, whose negation overflows int64. For
    // -1205 this gives 1205, written as "-12.05".
    uint64_t size = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    char buf[24];
    out.append(buf,
               static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, size / 100).ptr - buf));
    out += '.';
    out += static_cast<char>('0' + size % 100 / 10);
    out += static_cast<char>('0' + size % 10);
}

std::string Money(int64_t cents) {
    std::string out;
    AppendMoney(out, cents);
    return out;
}
