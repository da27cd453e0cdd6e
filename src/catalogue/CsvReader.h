#pragma once
// Feed files read line by line: the line number of each, a byte-order mark dropped, line ends
// of either kind, and UTF-8 checked (or GBK converted) before anything reads a field. And CSV
// records over those lines as RFC 4180 has them.
//
// Our own CSV reader rather than a library's: every refusal must name the line a record
// starts on and the rule it breaks (a stray quote, an unclosed one), and the whole of it is
// the loop below; a callback parser would need the same line bookkeeping around it.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Text.h"

class FeedLines {
public:
    enum class Encoding { Utf8, Gbk };
    FeedLines(std::istream& in, Encoding encoding) : FIn(in), FEncoding(encoding) {}
    // The next line as UTF-8 without its end; false at the end or for a line the encoding
    // does not allow (then why is set, with a hint when a UTF-8 feed reads as GBK).
    bool Next(std::string& text, std::string& why);
    int64_t Line() const { return FLine; }

private:
    std::istream& FIn;
    Encoding FEncoding;
    int64_t FLine = 0;
    // One converter for the whole feed: opening one costs more than converting a line.
    TextConverter FGbk{TextConverter::GbkToUtf8};
};

class CsvReader {
public:
    explicit CsvReader(FeedLines& lines) : FLines(lines) {}
    // The next record's fields and the line it starts on; false at the end or for a record
    // that breaks the quoting rules (then why is set). Blank lines between records are skipped.
    bool Next(std::vector<std::string>& fields, int64_t& line, std::string& why);

private:
    FeedLines& FLines;
};
