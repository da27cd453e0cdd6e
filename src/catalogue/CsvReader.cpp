#include "CsvReader.h"

#include "Text.h"

bool FeedLines::Next(std::string& text, std::string& why) {
    if (!std::getline(FIn, text)) return false;
    ++FLine;
    if (FLine == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (FEncoding == Encoding::Gbk) {
        std::optional<std::string> utf8 = FGbk.ConvertExact(text);
        if (!utf8) return why = "not valid GBK", false;
        text = std::move(*utf8);
        return true;
    }
    if (IsValidUtf8(text)) return true;
    why = "not valid UTF-8";
    // The line is refused either way; GBK is only named when the whole line converts exactly.
    if (FGbk.ConvertExact(text)) why += " (it reads as GBK: import it with --encoding gbk)";
    return false;
}

namespace {

// QuoteInQuoted follows a quote inside a quoted field: a second quote makes a literal quote, a
// comma ends the field, and anything else is refused.
enum class State { FieldStart, Plain, Quoted, QuoteInQuoted };

// One character of a record; false (with why) where it breaks the quoting rules.
bool Take(char c, State& state, std::vector<std::string>& fields, std::string& why) {
    switch (state) {
        case State::Quoted:
            if (c == '"')
                state = State::QuoteInQuoted;
            else
                fields.back() += c;
            return true;
        case State::QuoteInQuoted:
            if (c == '"') {
                fields.back() += '"';
                state = State::Quoted;
                return true;
            }
            if (c != ',') return why = "text after a closing quote", false;
            [[fallthrough]];
        case State::FieldStart:
        case State::Plain:
            if (c == ',') {
                fields.emplace_back();
                state = State::FieldStart;
            } else if (c == '"' && state == State::FieldStart) {
                state = State::Quoted;
            } else if (c == '"') {
                return why = "a quote inside a field that does not start with one", false;
            } else {
                fields.back() += c;
                state = State::Plain;
            }
    }
    return true;
}

}  // namespace

bool CsvReader::Next(std::vector<std::string>& fields, int64_t& line, std::string& why) {
    std::string text;
    do {
        if (!FLines.Next(text, why)) return false;
    } while (text.empty());
    line = FLines.Line();
    // One empty field to start lets Take always append to back(); "a,,b" yields three fields and
    // "" yields one.
    fields.assign(1, std::string());
    State state = State::FieldStart;
    for (;;) {
        for (char c : text)
            if (!Take(c, state, fields, why)) return false;
        // A record ending in QuoteInQuoted closed its quote on the line's last character and is
        // complete.
        if (state != State::Quoted) return true;
        // A line end inside quotes belongs to the field.
        if (!FLines.Next(text, why))
            return why = why.empty() ? "a quoted field is never closed" : why, false;
        fields.back() += '\n';
    }
}
