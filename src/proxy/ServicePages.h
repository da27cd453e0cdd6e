#pragma once
// The HTML pages the service shows a person's browser: the start page, an item, a shop and the
// visit counter; and the cache check for pictures, which never change under their address.

#include <string>
#include <string_view>

#include "Catalogue.h"

std::string StartPage(size_t itemCount);
std::string CountPage(int visits);
std::string ItemPageHtml(const Item& item);
// One page of a seller's items (kShopPageSize a page, with links to the pages before and
// after); empty for a page past the last.
constexpr size_t kShopPageSize = 100;
std::string ShopPageHtml(const std::vector<const Item*>& items, int64_t page);
// True when an If-None-Match header's list names the tag (weak or strong) or "*".
bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag);
// The software information's text: values are read by their line, not by their key (name,
// notes, package name, version, package address, and the maker's signature of the package
// where a release date stood, which no client reads); then, where clients before release
// numbers read nothing more, the offer bound to a release and a time.
std::string SoftInfoText(const std::string& updateName, const std::string& version,
                         const std::string& base, const std::string& signature,
                         const std::string& boundOffer = std::string());
