#pragma once
// The HTML pages the service shows a person's browser: the start page, an item, a shop and the
// visit counter; and the cache check for pictures, which never change under their address.

#include <string>
#include <string_view>

#include "Catalogue.h"

std::string StartPage(size_t itemCount);
std::string CountPage(int visits);
std::string ItemPageHtml(const Item& item);
// The seller's items; empty when the seller has none.
std::string ShopPageHtml(const Catalogue& catalogue, int sellerId);
// True when an If-None-Match header's list names the tag (weak or strong) or "*".
bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag);
// The software information's text: values are read by their line, not by their key (name,
// notes, package name, version, package address, and the maker's signature of the package
// where a release date stood, which no client reads).
std::string SoftInfoText(const std::string& updateName, const std::string& version,
                         const std::string& base, const std::string& signature);
