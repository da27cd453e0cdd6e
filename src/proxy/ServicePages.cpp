/*
 * Builds the service's HTML pages and plain-text answers as strings. Every page goes through Page,
 * which escapes only the title, so each caller escapes the text it puts into the body itself.
 * MatchesEtag checks a conditional request header, and SoftInfoText writes the software
 * information lines.
 */
#include "ServicePages.h"

#include "Markup.h"
#include "Text.h"

namespace {

std::string Page(std::string_view title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + XmlEscape(title) +
           "</title></head><body>" + body + "</body></html>";
}

}  // namespace

std::string StartPage(size_t itemCount) {
    return Page("Quellot", "<h1>Quellot</h1><p>" + std::to_string(itemCount) + " 件商品</p>");
}

std::string CountPage(int visits) { return Page("count", std::to_string(visits)); }

std::string ItemPageHtml(const Item& it) {
    return Page(it.title, "<h1>" + XmlEscape(it.title) + "</h1><p>￥" + Money(it.priceCents) +
                              "</p><p>" + XmlEscape(it.nick) + " · " + XmlEscape(it.location) +
                              "</p><img src=\"/pic/" + std::to_string(it.num_iid) +
                              ".jpg_160x160.jpg\">");
}

std::string ShopPageHtml(const std::vector<const Item*>& items, int64_t page) {
    // Page numbers start at 1: with 250 items, page 3 gives first 200 and last 250, a link back to
    // page 2 and none forward.
    const auto first = static_cast<size_t>(page - 1) * kShopPageSize;
    if (items.empty() || first >= items.size()) return {};
    const size_t last = std::min(items.size(), first + kShopPageSize);
    std::string list;
    for (size_t i = first; i < last; ++i)
        list += "<li><a href=\"/item/" + std::to_string(items[i]->num_iid) + "\">" +
                XmlEscape(items[i]->title) + "</a></li>";
    std::string more;
    // The seller id and nick come from the first item, so the list is taken to be one seller's.
    const std::string shop = "/shop/" + std::to_string(items[0]->sellerId) + "?page=";
    if (page > 1) more += "<a href=\"" + shop + std::to_string(page - 1) + "\">上一页</a> ";
    if (last < items.size())
        more += "<a href=\"" + shop + std::to_string(page + 1) + "\">下一页</a>";
    const std::string& nick = items[0]->nick;
    return Page(nick, "<h1>" + XmlEscape(nick) + "</h1><ul>" + list + "</ul>" +
                          (more.empty() ? "" : "<p>" + more + "</p>"));
}

bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag) {
    for (std::string_view part : SplitText(ifNoneMatch, ',')) {
        std::string one(TrimSpaces(part));
        // Dropping the "W/" prefix makes the comparison weak, so a weak tag matches its strong
        // form.
        if (one.rfind("W/", 0) == 0) one.erase(0, 2);
        if (one == etag || one == "*") return true;
    }
    return false;
}

std::string SoftInfoText(const std::string& updateName, const std::string& version,
                         const std::string& base, const std::string& signature,
                         const std::string& boundOffer) {
    // Lines end in CRLF. The signature line takes the place of the release line, and the offer
    // line is written only when one is given.
    return "[Quellot]\r\nproduct=Quellot\r\nnotes=淘宝客商品搜索客户端\r\nupdate_name=" +
           updateName + "\r\nversion=" + version + "\r\nupdate_url=" + base + "update/" +
           updateName + ".zip\r\n" +
           (signature.empty() ? "released=2026-12-10" : "signature=" + signature) + "\r\n" +
           (boundOffer.empty() ? "" : "offer=" + boundOffer + "\r\n");
}
