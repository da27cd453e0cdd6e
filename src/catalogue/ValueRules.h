#pragma once
// The rules every value of the catalogue keeps: an import refuses a row that breaks them, and a
// generation loading the file leaves such a row out, whatever program wrote it there.

#include <string>

#include "Catalogue.h"

// UTF-8 text on one line, without control characters, at most maxBytes long; otherwise false
// with why naming what (the column) and the fault.
bool PlainText(const std::string& s, size_t maxBytes, std::string& why, const char* what);
// Empty, or an http or https address with nothing that could leave a page's attribute.
bool Link(const std::string& s, std::string& why, const char* what);

// An item's title, nick and location; its picture, item and shop links.
bool ItemTextsKeepRules(const Item& it, std::string& why);
bool ItemLinksKeepRules(const Item& it, std::string& why);
// An item's texts, links and amounts as an import would have taken them.
bool ItemKeepsRules(const Item& it, std::string& why);
// A category's name.
bool CategoryNameKeepsRules(const std::string& name, std::string& why);
