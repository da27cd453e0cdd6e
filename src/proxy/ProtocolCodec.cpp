/*
 * Turns a request's raw query string into an item or category search, or into a coded refusal, and
 * turns search results into XML replies. All parameter, field and element names are looked up in
 * the Protocol passed in. Decoding runs in a fixed order: parse the query, check the field list,
 * check the signature, then read each parameter. Item parameters are handled by kParamRules and
 * item fields by kFieldRules, which is indexed by ItemField. AppendList writes the repeated part
 * of both item and category replies.
 */
#include "ProtocolCodec.h"

#include <algorithm>
#include <array>
#include <climits>

#include "Decimal.h"
#include "MD5.h"
#include "Markup.h"
#include "Query.h"
#include "Service.h"
#include "Taobaoke_Items.h"
#include "Text.h"

namespace {

// The XML declaration that every document begins with, whether a reply or an error.
const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A field list: every name one the table knows, none twice, at least one.
template <typename E, size_t N>
bool ParseFields(std::string_view text, const std::array<std::string_view, N>& names,
                 std::vector<E>& out) {
    // An unknown or repeated name rejects the whole list, so "title,price,title" fails on its
    // third part. Otherwise the fields keep the order the client asked for.
    out.clear();
    for (std::string_view name : SplitEvery(text, ',')) {
        std::optional<E> field = Named<E>(names, name);
        if (!field || std::find(out.begin(), out.end(), *field) != out.end()) return false;
        out.push_back(*field);
    }
    return true;
}

// For "mm_123_0_0" the size is 10, so the middle is substr(3, 3), which is "123". The minimum size
// of 8 leaves at least one character between the prefix and the suffix.
bool ValidPid(std::string_view pid) {
    // "mm_" digits "_0_0"
    if (pid.size() < 8 || pid.substr(0, 3) != "mm_" || pid.substr(pid.size() - 4) != "_0_0")
        return false;
    return ParseDecimal(pid.substr(3, pid.size() - 7)).has_value();
}

// The part every signed request shares: publisher, stamp and signature over the values.
std::optional<Refusal> CheckSigned(const RawQuery& q, const std::string& values) {
    const std::string& pid = q.Get("pid");
    const std::string& stamp = q.Get("stamp");
    if (!ValidPid(pid)) return Refusal{25, "missing or invalid pid"};
    if (!ParseInteger(stamp, INT32_MIN, INT32_MAX)) return Refusal{25, "missing or invalid stamp"};
    if (q.Get("sign") != SignatureOf(pid, stamp, values)) return Refusal{25, "invalid signature"};
    return std::nullopt;
}

// The score is the level's 1-based position in CreditLevels, so the third level scores 3. An
// unknown level scores 0, which ReadCredit treats as a refusal.
int CreditScoreOf(std::string_view level) {
    const auto& levels = CreditLevels();
    auto at = std::find(levels.begin(), levels.end(), level);
    return at == levels.end() ? 0 : static_cast<int>(at - levels.begin()) + 1;
}

}  // namespace

// The three-byte UTF-8 ideographic space shrinks to one ASCII space, and each other white space
// byte becomes a space, so a single split on ' ' separates every word.
std::vector<std::string> KeywordWords(std::string keyword) {
    const std::string_view kIdeographicSpace = "\xE3\x80\x80";
    for (size_t at; (at = keyword.find(kIdeographicSpace)) != std::string::npos;)
        keyword.replace(at, kIdeographicSpace.size(), 1, ' ');
    for (char& c : keyword)
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = ' ';
    std::vector<std::string> words;
    for (std::string_view w : SplitText(keyword, ' ')) {
        // People type Chinese and Latin without a space (手机壳iphone): where one script meets
        // the other a word ends. Bytes below 0x80 are ASCII, the rest belong to wider
        // characters, whose continuation bytes never fall below it.
        size_t start = 0;
        // i runs up to w.size() so that the last run is emitted, and the i == w.size() test comes
        // before w[i] is read. With "手机壳iphone" the switch to ASCII ends "手机壳" and the end of the
        // string ends "iphone". An empty w emits nothing.
        for (size_t i = 1; i <= w.size(); ++i) {
            const bool ascii = static_cast<unsigned char>(w[i - 1]) < 0x80;
            if (i == w.size() || ascii != (static_cast<unsigned char>(w[i]) < 0x80)) {
                words.emplace_back(w.substr(start, i - start));
                start = i;
            }
        }
    }
    return words;
}

namespace {

// How one parameter's value narrows the search; false refuses the request.
using ParamReader = bool (*)(const std::string& value, ItemQuery& q, const Protocol& p);

// The bound is written only when the price parses, so a refused value never reaches the query.
bool ReadPrice(const std::string& value, std::optional<int64_t>& bound) {
    auto cents = ParsePriceCents(value);
    if (cents) bound = *cents;
    return cents.has_value();
}

// An unknown level sets the bound to 0 and refuses the request.
bool ReadCredit(const std::string& value, int& bound) {
    bound = CreditScoreOf(value);
    return bound != 0;
}

// Rules are applied in the order of kParamRules, so the first invalid parameter in that order
// decides the refusal code.
struct ParamRule {
    ItemParam param;
    int code;  // the refusal's code when the value is invalid
    ParamReader read;
};

// The parameters the service reads, with their refusal codes; the others are only signed.
const ParamRule kParamRules[] = {
    {ItemParam::Cid, 42,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         // 0 is accepted here. On failure cid becomes 0, but the request is refused anyway.
         auto cid = ParseInteger(v, 0, INT32_MAX);
         q.cid = static_cast<int>(cid.value_or(0));
         return cid.has_value();
     }},
    {ItemParam::Keyword, 43,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         // The words are split before the checks. If the keyword is not valid UTF-8 or is longer
         // than kMaxKeywordBytes, the request is refused and the words are discarded with it.
         q.words = KeywordWords(v);
         return IsValidUtf8(v) && v.size() <= kMaxKeywordBytes;
     }},
    {ItemParam::Area, 44,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         for (std::string_view a : SplitText(v, ',')) q.areas.emplace_back(a);
         // The 2000-byte limit applies to the whole comma-separated list, not to each area.
         return IsValidUtf8(v) && v.size() <= 2000;
     }},
    {ItemParam::StartPrice, 45,
     [](const std::string& v, ItemQuery& q, const Protocol&) { return ReadPrice(v, q.minCents); }},
    {ItemParam::EndPrice, 45,
     [](const std::string& v, ItemQuery& q, const Protocol&) { return ReadPrice(v, q.maxCents); }},
    {ItemParam::StartCredit, 46,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         return ReadCredit(v, q.minCredit);
     }},
    {ItemParam::EndCredit, 46,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         return ReadCredit(v, q.maxCredit);
     }},
    {ItemParam::Guarantee, 0,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         // Any value other than exactly "true" turns the filter off, and this parameter never
         // refuses, which is why its code is 0.
         q.guaranteeOnly = v == "true";
         return true;
     }},
    {ItemParam::Sort, 47,
     [](const std::string& v, ItemQuery& q, const Protocol& p) {
         // Sort names come from the Protocol, so another table accepts other names.
         auto sort = SortNamed(p, v);
         q.sort = sort.value_or(0);
         return sort.has_value();
     }},
    {ItemParam::PageNo, 48,
     [](const std::string& v, ItemQuery& q, const Protocol&) {
         // Pages run from 1 to 1000000000.
         auto page = ParseInteger(v, 1, 1000000000);
         q.page = page.value_or(1);
         return page.has_value();
     }},
};

}  // namespace

std::variant<ItemsRequest, Refusal> DecodeItemsRequest(std::string_view rawQuery,
                                                       const Protocol& p) {
    RawQuery q;
    // This runs only when called at the CheckSigned line: q is empty until Parse has filled it.
    // The values are joined with no separator, in the order of p.itemSigned.
    auto values = [&] {
        std::string v;
        for (ItemParam param : p.itemSigned) v += q.Get(std::string(NameOf(p.itemParams, param)));
        return v;
    };
    if (!q.Parse(rawQuery)) return Refusal{40, "malformed query"};
    ItemsRequest request;
    if (!ParseFields(q.Get("fields"), p.itemFields, request.fields))
        return Refusal{41, "missing or invalid fields"};
    if (auto refused = CheckSigned(q, values())) return *refused;
    // A parameter that is absent keeps the default from ItemQuery. If a bad cid and a bad page are
    // both present, the refusal is 42, because cid comes first.
    for (const ParamRule& rule : kParamRules) {
        std::string name(NameOf(p.itemParams, rule.param));
        if (q.Has(name) && !rule.read(q.Get(name), request.query, p))
            return Refusal{rule.code, "invalid " + name};
    }
    ItemQuery& query = request.query;
    // A credit range given in reverse, such as 5 to 2, is read as 2 to 5.
    if (query.minCredit > query.maxCredit) std::swap(query.minCredit, query.maxCredit);
    return request;
}

namespace {

// Holds a reference to the request's words, so it must not outlive EncodeItemsReply.
struct ReplyContext {
    const std::vector<std::string>& words;
    std::string_view base;
};

// The item's own address, or one of this service's under base.
void AppendLink(std::string& out, const std::string& own, std::string_view base, const char* path,
                int64_t id, const char* tail) {
    // The item's own address is XML-escaped. Otherwise base, "pic/", 42 and ".jpg" give base
    // followed by pic/42.jpg. path and tail are constants and are appended unescaped.
    if (!own.empty()) return AppendXmlText(out, own);
    AppendXmlText(out, base);
    out += path;
    AppendNumber(out, id);
    out += tail;
}

using FieldWriter = void (*)(std::string& out, const Item& it, const ReplyContext& c);

struct FieldRule {
    ItemField field;
    FieldWriter write;
};

// How each reply field is written, by ItemField.
constexpr FieldRule kFieldRules[kItemFieldCount] = {
    {ItemField::Nick,
     [](std::string& o, const Item& it, const ReplyContext&) { AppendHtmlXml(o, it.nick); }},
    {ItemField::Title,
     [](std::string& o, const Item& it, const ReplyContext& c) {
         // With no words the title is escaped once as HTML and once as XML. With words,
         // HighlightTitle already returns HTML, so only the XML escape is left to add.
         if (c.words.empty()) return AppendHtmlXml(o, it.title);
         AppendXmlText(o, HighlightTitle(it.title, c.words));
     }},
    {ItemField::Price,
     [](std::string& o, const Item& it, const ReplyContext&) { AppendMoney(o, it.priceCents); }},
    {ItemField::PicUrl,
     [](std::string& o, const Item& it, const ReplyContext& c) {
         AppendLink(o, it.picUrl, c.base, "pic/", it.num_iid, ".jpg");
     }},
    {ItemField::NumIid,
     [](std::string& o, const Item& it, const ReplyContext&) { AppendNumber(o, it.num_iid); }},
    {ItemField::ClickUrl,
     [](std::string& o, const Item& it, const ReplyContext& c) {
         AppendLink(o, it.clickUrl, c.base, "item/", it.num_iid, "");
     }},
    {ItemField::Commission, [](std::string& o, const Item& it,
                               const ReplyContext&) { AppendMoney(o, it.commissionCents); }},
    {ItemField::CommissionNum, [](std::string& o, const Item& it,
                                  const ReplyContext&) { AppendNumber(o, it.commissionNum); }},
    {ItemField::CommissionRate, [](std::string& o, const Item& it,
                                   const ReplyContext&) { AppendMoney(o, it.commissionRateBp); }},
    {ItemField::CommissionVolume,
     [](std::string& o, const Item& it, const ReplyContext&) {
         AppendMoney(o, it.commissionVolumeCents);
     }},
    {ItemField::ShopClickUrl,
     [](std::string& o, const Item& it, const ReplyContext& c) {
         AppendLink(o, it.shopClickUrl, c.base, "shop/", it.sellerId, "");
     }},
    {ItemField::SellerCreditScore,
     [](std::string& o, const Item& it, const ReplyContext&) { AppendNumber(o, it.credit); }},
    {ItemField::ItemLocation,
     [](std::string& o, const Item& it, const ReplyContext&) { AppendHtmlXml(o, it.location); }},
    {ItemField::Volume,
     [](std::string& o, const Item& it, const ReplyContext&) { AppendNumber(o, it.volume); }},
};

// With the static_assert below, kFieldRules[f] is always the rule for f. Reordering ItemField or
// the table without the other stops the build.
constexpr bool RulesInFieldOrder() {
    for (size_t i = 0; i < kItemFieldCount; ++i)
        if (static_cast<size_t>(kFieldRules[i].field) != i) return false;
    return true;
}
static_assert(RulesInFieldOrder(), "kFieldRules is indexed by ItemField");

void OpenElement(std::string& out, std::string_view name) {
    out += '<';
    out += name;
    out += '>';
}

void CloseElement(std::string& out, std::string_view name) {
    out += "</";
    out += name;
    out += '>';
}

// The list element of a reply: one entry element per thing, holding the fields asked for in
// the order asked.
template <typename Thing, typename Field, size_t N, typename Write>
void AppendList(std::string& xml, std::string_view list, std::string_view entry,
                const std::vector<const Thing*>& things, const std::vector<Field>& fields,
                const std::array<std::string_view, N>& names, Write write) {
    // An empty things vector still writes the list element, with nothing inside. write appends
    // only the value between the field's opening and closing tags.
    OpenElement(xml, list);
    for (const Thing* thing : things) {
        OpenElement(xml, entry);
        for (Field f : fields) {
            std::string_view name = NameOf(names, f);
            OpenElement(xml, name);
            write(*thing, f);
            CloseElement(xml, name);
        }
        CloseElement(xml, entry);
    }
    CloseElement(xml, list);
}

}  // namespace

// The count element carries page.total, the number of all matches, not the number of items on this
// page. The reserve assumes about 1 KB per item.
std::string EncodeItemsReply(const ItemPage& page, const ItemsRequest& request,
                             std::string_view base, const Protocol& p) {
    const ReplyContext context{request.query.words, base};
    std::string xml;
    xml.reserve(1024 + page.items.size() * 1024);
    xml += kXmlHead;
    OpenElement(xml, p.itemsRoot);
    OpenElement(xml, p.itemsTotal);
    AppendNumber(xml, page.total);
    CloseElement(xml, p.itemsTotal);
    AppendList(xml, p.itemsList, p.itemsEntry, page.items, request.fields, p.itemFields,
               [&](const Item& it, ItemField f) {
                   // This indexing relies on the static_assert that keeps kFieldRules in ItemField
                   // order.
                   kFieldRules[static_cast<size_t>(f)].write(xml, it, context);
               });
    CloseElement(xml, p.itemsRoot);
    xml += '\n';
    return xml;
}

std::variant<CategoriesRequest, Refusal> DecodeCategoriesRequest(std::string_view rawQuery,
                                                                 const Protocol& p) {
    const std::string cidsName(p.categoryParams[static_cast<size_t>(CategoryParam::Cids)]);
    const std::string parentName(p.categoryParams[static_cast<size_t>(CategoryParam::ParentCid)]);
    RawQuery q;
    if (!q.Parse(rawQuery)) return Refusal{40, "malformed query"};
    CategoriesRequest request;
    if (!ParseFields(q.Get("fields"), p.categoryFields, request.fields))
        return Refusal{41, "missing or invalid fields"};
    // Both values are signed even though only one of them is used.
    auto values = [&] { return q.Get(cidsName) + q.Get(parentName); };
    if (auto refused = CheckSigned(q, values())) return *refused;
    // If cids is present it takes precedence and the parent is ignored.
    if (q.Has(cidsName)) {
        for (std::string_view part : SplitEvery(q.Get(cidsName), ',')) {
            // Every part is validated, even parts past the 200th, so an invalid 250th cid still
            // refuses the request. Category ids start at 1.
            auto cid = ParseInteger(part, 1, INT32_MAX);
            if (!cid) return Refusal{42, "invalid " + cidsName};
            // One request lists a screenful at most; the rest is not looked up.
            if (request.cids.size() < 200) request.cids.push_back(static_cast<int>(*cid));
        }
        return request;
    }
    // A parent of 0 asks for the top level.
    if (!q.Has(parentName)) return Refusal{41, "missing " + parentName + " or " + cidsName};
    auto parent = ParseInteger(q.Get(parentName), 0, INT32_MAX);
    if (!parent) return Refusal{42, "invalid " + parentName};
    request.byParent = true;
    request.parent = static_cast<int>(*parent);
    return request;
}

namespace {

// Status is always written as "normal" and IsParent comes from the category's children. The name
// is escaped for XML only, not for HTML.
void AppendCategoryField(std::string& out, const Category& c, CategoryField field) {
    switch (field) {
        case CategoryField::Cid:
            return AppendNumber(out, c.cid);
        case CategoryField::Name:
            return AppendXmlText(out, c.name);
        case CategoryField::Status:
            out += "normal";
            return;
        case CategoryField::IsParent:
            out += c.children.empty() ? "false" : "true";
            return;
        case CategoryField::SortOrder:
            return AppendNumber(out, c.sort_order);
        case CategoryField::ParentCid:
            return AppendNumber(out, c.parent_cid);
    }
}

}  // namespace

std::string EncodeCategoriesReply(const std::vector<const Category*>& categories,
                                  const std::vector<CategoryField>& fields, const Protocol& p) {
    std::string xml = kXmlHead;
    OpenElement(xml, p.categoriesRoot);
    AppendList(xml, p.categoriesList, p.categoriesEntry, categories, fields, p.categoryFields,
               [&xml](const Category& c, CategoryField f) { AppendCategoryField(xml, c, f); });
    CloseElement(xml, p.categoriesRoot);
    xml += '\n';
    return xml;
}

// The element names here are fixed and are not taken from the Protocol. The message is
// XML-escaped.
std::string ErrorDocument(int code, std::string_view message) {
    std::string xml = kXmlHead;
    xml += "<error_response><code>";
    AppendNumber(xml, code);
    xml += "</code><msg>";
    AppendXmlText(xml, message);
    xml += "</msg></error_response>\n";
    return xml;
}
