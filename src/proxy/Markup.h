#pragma once
// Text written into the service's XML replies and HTML pages. The result page takes an item's
// texts as HTML (the title carries the highlight markup), so they leave as HTML text inside
// XML: an imported title cannot bring markup or script along.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Escapes for XML text and attribute values; control characters XML forbids are dropped.
void AppendXmlText(std::string& out, std::string_view text);
std::string XmlEscape(std::string_view text);
std::string HtmlText(std::string_view text);
// Text the result page reads as HTML, inside an XML element: escaped for both.
void AppendHtmlXml(std::string& out, std::string_view text);
// The title as HTML with every occurrence of the words wrapped in a highlight span.
std::string HighlightTitle(std::string_view title, const std::vector<std::string>& words);
void AppendNumber(std::string& out, int64_t n);
// Whole yuan, a dot and two digits.
void AppendMoney(std::string& out, int64_t cents);
std::string Money(int64_t cents);
