/*
 * Checks catalogue values. Each check returns true, or sets why to a message naming the column and
 * returns false. The item checks are joined with && so that why names only the first broken rule.
 */
#include "ValueRules.h"

#include "Text.h"

bool PlainText(const std::string& s, size_t maxBytes, std::string& why, const char* what) {
    if (s.size() > maxBytes)
        return why = std::string(what) + " longer than " + std::to_string(maxBytes) + " bytes",
               false;
    if (!IsValidUtf8(s)) return why = std::string(what) + " is not valid UTF-8", false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return why = std::string(what) + " holds a control character", false;
    return true;
}

// A link the result page may show: http or https, with nothing that could leave an attribute.
bool Link(const std::string& s, std::string& why, const char* what) {
    // An empty link is allowed.
    if (s.empty()) return true;
    // rfind with position 0 tests only the prefix. Only the lowercase schemes pass.
    if (s.size() > 2000 || (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0))
        return why = std::string(what) + " is not an http or https address", false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' ||
            c == '>' || c == '\\' || c == 0x7F)
            return why = std::string(what) + " holds a character an address may not", false;
    // Yields true, or sets why and yields false through the comma expression.
    return IsValidUtf8(s) || (why = std::string(what) + " is not valid UTF-8", false);
}

bool ItemTextsKeepRules(const Item& it, std::string& why) {
    return PlainText(it.title, 500, why, "title") && PlainText(it.nick, 100, why, "nick") &&
           PlainText(it.location, 100, why, "item_location");
}

bool ItemLinksKeepRules(const Item& it, std::string& why) {
    return Link(it.picUrl, why, "pic_url") && Link(it.clickUrl, why, "click_url") &&
           Link(it.shopClickUrl, why, "shop_click_url");
}

bool ItemKeepsRules(const Item& it, std::string& why) {
    if (!ItemTextsKeepRules(it, why) || !ItemLinksKeepRules(it, why)) return false;
    if (it.num_iid < 1) return why = "num_iid below 1", false;
    if (it.credit < 1 || it.credit > 20) return why = "seller_credit_score outside 1 to 20", false;
    // Zero amounts pass; only negative ones fail.
    if (it.priceCents < 0 || it.volume < 0 || it.commissionCents < 0 || it.commissionNum < 0 ||
        it.commissionVolumeCents < 0 || it.commissionRateBp < 0)
        return why = "a negative amount", false;
    // The rate is held in hundredths, so 10000 reads as 100 in the message.
    if (it.commissionRateBp > 10000) return why = "commission_rate above 100", false;
    return true;
}

bool CategoryNameKeepsRules(const std::string& name, std::string& why) {
    return PlainText(name, 400, why, "category name") &&
           (!name.empty() || (why = "category name is empty", false));
}
