#pragma once
// The HTML result page of a tab, in GBK, as a list or as a grid of large pictures.

#include <string_view>

#include "Tabs.h"

// Service values go in through the rules of PageText: the keyword highlight in a title stays
// markup, everything else is text, addresses are http(s) or inert, numbers are digits.
Text BuildListPage(const TAB& tab);
Text BuildGridPage(const TAB& tab);
// The layout the tab's view position chooses: 0 the list, anything else the grid.
Text BuildPage(const TAB& tab);

// The bytes handed to the browser: the page split into lines at CR LF, CR and LF, each line
// written back followed by CR LF.
std::string HtmlStream(const Text& html);

// How the stream is handed to the browser engine: as a data address of this type, every byte
// but letters, digits and "-._~" percent-encoded, and the engine loads no address longer than
// its limit. A page of 40 items of any reply stays under it.
inline constexpr const char* kPageContentType = "text/html;charset=gb18030";
inline constexpr size_t kEngineLoadLimit = size_t{2} * 1024 * 1024;
size_t EngineLoadLength(std::string_view stream);
