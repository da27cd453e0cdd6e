// The protocol seam without sockets: the client's request decoded by the service, the
// service's reply read by the client, both driven by one table of names.

#include <gtest/gtest.h>

#include <variant>

#include "MD5.h"
#include "Markup.h"
#include "ProtocolCodec.h"
#include "ServiceReplies.h"
#include "Taobao_Itemcats.h"
#include "Taobaoke_Items.h"
#include "Text.h"

namespace {

// Passed both to StartUpConditions and to the category conditions, so every request in these tests
// carries the same pid.
const char* const kPid = "mm_27418305_0_0";

// Everything after the first '?'; when there is none, find returns npos and npos + 1 wraps to 0,
// giving the whole string.
std::string QueryOf(const std::string& url) { return url.substr(url.find('?') + 1); }

// Keyword and area are converted to GBK, the encoding the client sends; start_credit is the higher
// grade of the two, and the service must still report the lower bound as minCredit.
Tbk_Items_Cond Conditions() {
    Tbk_Items_Cond c = StartUpConditions("http://service.test/", kPid);
    c.keyword = Utf8ToGbk("新款 T恤");
    c.area = Utf8ToGbk("浙江,广州");
    c.sort = "price_asc";
    c.start_price = "10.5";
    c.end_price = "300";
    c.start_credit = "3diamond";
    c.end_credit = "1heart";
    c.guarantee = "true";
    // page_no is a single character here, so '2' stands for page 2.
    c.page_no = '2';
    return c;
}

// On a refusal it records a test failure and returns an empty ItemQuery, so the checks that follow
// fail instead of std::get throwing bad_variant_access.
ItemQuery Decoded(const std::variant<ItemsRequest, Refusal>& d) {
    if (const Refusal* r = std::get_if<Refusal>(&d)) {
        ADD_FAILURE() << "refused: " << r->code << " " << r->why;
        return {};
    }
    return std::get<ItemsRequest>(d).query;
}

}  // namespace

TEST(Protocol, TheServiceDecodesWhatTheClientAsks) {
    // Binding the const reference to the by-value result of Decoded extends that temporary's life
    // to the end of the test.
    const ItemQuery& q =
        Decoded(DecodeItemsRequest(QueryOf(ItemsRequestUrl(Conditions(), ItemNames({})))));
    EXPECT_EQ(q.words, (std::vector<std::string>{"新款", "T", "恤"}));  // where scripts meet
    EXPECT_EQ(q.areas, (std::vector<std::string>{"浙江", "广州"}));
    EXPECT_EQ(q.sort, 1u);
    // "10.5" becomes 1050 cents and "300" becomes 30000.
    EXPECT_EQ(q.minCents, 1050);
    EXPECT_EQ(q.maxCents, 30000);
    EXPECT_EQ(q.minCredit, 1);  // the two ends in either order
    EXPECT_EQ(q.maxCredit, 8);
    EXPECT_TRUE(q.guaranteeOnly);
    EXPECT_EQ(q.page, 2);
}

// A copy of the table with other names, another signing order and another count element:
// the client and the service built from it still understand each other, and neither
// understands the one built from the original table.
TEST(Protocol, BothSidesFollowTheTable) {
    Protocol other = DefaultProtocol();
    other.itemFields[static_cast<size_t>(ItemField::Title)] = "heading";
    other.itemParams[static_cast<size_t>(ItemParam::Keyword)] = "q";
    other.sorts[1].name = "cheapest_first";
    // Swapping the first and fourth entries changes only the order in which parameters enter the
    // signature.
    std::swap(other.itemSigned[0], other.itemSigned[3]);
    // Renames the element that carries the total count, which shows up below as <count>7</count>.
    other.itemsTotal = "count";
    other.categoryFields[static_cast<size_t>(CategoryField::Name)] = "label";
    other.categoryParams[static_cast<size_t>(CategoryParam::ParentCid)] = "parent";

    Tbk_Items_Cond cond = Conditions();
    cond.sort = "cheapest_first";
    // The copy is passed both to ItemNames and to ItemsRequestUrl, so field names and parameter
    // names come from the same table.
    const std::string query = QueryOf(ItemsRequestUrl(cond, ItemNames({}, other), other));
    EXPECT_NE(query.find("&q="), std::string::npos) << query;
    const ItemQuery q = Decoded(DecodeItemsRequest(query, other));
    EXPECT_EQ(q.words, (std::vector<std::string>{"新款", "T", "恤"}));  // where scripts meet
    EXPECT_EQ(q.sort, 1u);
    // The original table knows no "heading" field.
    EXPECT_EQ(std::get<Refusal>(DecodeItemsRequest(query)).code, 41);
    // Same names, the other signing order: the signature no longer matches.
    Protocol reordered = DefaultProtocol();
    // Only the signing order differs from the default, so the request decodes name by name and is
    // refused only at the signature check with code 25.
    reordered.itemSigned = other.itemSigned;
    EXPECT_EQ(
        std::get<Refusal>(
            DecodeItemsRequest(QueryOf(ItemsRequestUrl(Conditions(), ItemNames({}))), reordered))
            .code,
        25);

    // The reply, written and read with the copy.
    Item it;
    it.num_iid = 42;
    it.title = "新款 T恤";
    // A total of 7 with a single item: the total reported need not match the number of items sent.
    ItemPage page{7, {&it}};
    // Decoded again because the reply encoder needs the whole request, including the requested
    // fields and the query words used for highlighting.
    ItemsRequest request = std::get<ItemsRequest>(DecodeItemsRequest(query, other));
    const std::string xml = EncodeItemsReply(page, request, "http://service.test/", other);
    EXPECT_NE(xml.find("<count>7</count>"), std::string::npos) << xml;
    XmlDocument doc;
    ATbk_Items_Info table;
    ASSERT_EQ(ParseItemsReply(xml, ItemNames({}, other), doc, table, other), Failure::None);
    EXPECT_EQ(table[0].total_results, "7");
    // The title comes back with each matched word wrapped in a span of class h, and is converted
    // to GBK like every other value the client reads.
    EXPECT_EQ(table[0].title, Utf8ToGbk("<span class=h>新款</span> <span class=h>T恤</span>"));
    EXPECT_EQ(table[0].num_iid, "42");
    // Default names cannot read a reply written with the copy's element names.
    EXPECT_EQ(ParseItemsReply(xml, ItemNames({}), doc, table), Failure::NotAReply);

    // Categories too.
    Tb_Itemcats_Cond cats{kPid, "http://service.test/taobao/tb_itemcats.php", "", "0"};
    const std::string catQuery = QueryOf(ItemcatsRequestUrl(cats, ItemcatNames({}, other), other));
    auto decoded = DecodeCategoriesRequest(catQuery, other);
    ASSERT_TRUE(std::holds_alternative<CategoriesRequest>(decoded));
    EXPECT_TRUE(std::get<CategoriesRequest>(decoded).byParent);
    // The default table refuses a category query built with the copy's parameter names.
    EXPECT_TRUE(std::holds_alternative<Refusal>(DecodeCategoriesRequest(catQuery)));
    Category shoes{5, 0, "鞋", 1, {}};
    const std::string catXml =
        EncodeCategoriesReply({&shoes}, std::get<CategoriesRequest>(decoded).fields, other);
    ATb_Itemcats_Info catTable;
    ASSERT_EQ(ParseItemcatsReply(catXml, ItemcatNames({}, other), doc, catTable, other),
              Failure::None);
    EXPECT_EQ(catTable[0].name, Utf8ToGbk("鞋"));
    EXPECT_EQ(catTable[0].is_parent, "false");
}

TEST(Protocol, RefusalsNameTheValue) {
    // Each case changes one condition of an otherwise valid request and names the refusal code and
    // message expected for it.
    const struct {
        const char* label;
        std::function<void(Tbk_Items_Cond&)> set;
        int code;
        const char* why;
    } cases[] = {
        {"category", [](auto& c) { c.cid = 'x'; }, 42, "invalid cid"},
        {"keyword too long", [](auto& c) { c.keyword = std::string(201, 'a'); }, 43,
         "invalid keyword"},
        {"price", [](auto& c) { c.start_price = "-1"; }, 45, "invalid start_price"},
        {"price decimals", [](auto& c) { c.end_price = "1.234"; }, 45, "invalid end_price"},
        {"credit", [](auto& c) { c.end_credit = "6crown"; }, 46, "invalid end_credit"},
        {"sort", [](auto& c) { c.sort = "random"; }, 47, "invalid sort"},
        {"page", [](auto& c) { c.page_no = '0'; }, 48, "invalid page_no"},
    };
    for (const auto& c : cases) {
        Tbk_Items_Cond cond = Conditions();
        c.set(cond);
        auto decoded = DecodeItemsRequest(QueryOf(ItemsRequestUrl(cond, ItemNames({}))));
        ASSERT_TRUE(std::holds_alternative<Refusal>(decoded)) << c.label;
        EXPECT_EQ(std::get<Refusal>(decoded).code, c.code) << c.label;
        EXPECT_EQ(std::get<Refusal>(decoded).why, c.why) << c.label;
    }
    const std::string good = QueryOf(ItemsRequestUrl(Conditions(), ItemNames({})));
    // Raw queries that no client would build: a parameter given twice (40), a field listed twice
    // (41), a signature that does not match (25), and a lone '%' that cannot be unescaped (40).
    for (const auto& [query, code] : std::vector<std::pair<std::string, int>>{
             {good + "&cid=1", 40},  // a value given twice
             {"fields=title,title&" + good.substr(good.find('&') + 1), 41},
             {"fields=title&cid=0&pid=mm_1_0_0&stamp=1&sign=00", 25},
             {"%", 40}}) {
        auto decoded = DecodeItemsRequest(query);
        ASSERT_TRUE(std::holds_alternative<Refusal>(decoded)) << query;
        EXPECT_EQ(std::get<Refusal>(decoded).code, code) << query;
    }
}

TEST(Protocol, RepliesEscapeForXmlAndTheResultPage) {
    Item it;
    it.num_iid = 1;
    it.title = "<b onclick='x'>&\x01手机</b>";
    it.nick = "A&B";
    // A negative price still prints as a decimal: -5 cents becomes -0.05.
    it.priceCents = -5;  // never imported, but written as what it is
    ItemsRequest request;
    request.fields = {ItemField::Title, ItemField::Nick, ItemField::Price};
    request.query.words = {"手机"};
    const std::string xml = EncodeItemsReply({1, {&it}}, request, "b/");
    // The title is escaped twice, once as HTML for the result page and again as XML; the highlight
    // span is escaped only by the XML layer, and the \x01 byte does not appear in the output.
    EXPECT_NE(xml.find("<title>&amp;lt;b onclick=&amp;#39;x&amp;#39;&amp;gt;&amp;amp;&lt;span "
                       "class=h&gt;手机&lt;/span&gt;&amp;lt;/b&amp;gt;</title>"),
              std::string::npos)
        << xml;
    // "A&B" is escaped for the page and then for XML, so its ampersand ends up as &amp;amp;.
    EXPECT_NE(xml.find("<nick>A&amp;amp;B</nick><price>-0.05</price>"), std::string::npos) << xml;
    // An error message goes through XML escaping only, so "<b>" becomes &lt;b&gt; and nothing
    // more.
    EXPECT_EQ(ErrorDocument(43, "a <b>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<error_response><code>43</code><msg>a "
              "&lt;b&gt;</msg></error_response>\n");
}

TEST(Protocol, KeywordWordsBreakAtSpacesAndWhereScriptsMeet) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"手机壳iphone", {"手机壳", "iphone"}},
        {"iphone手机壳", {"iphone", "手机壳"}},
        {"128GB内存 金色", {"128GB", "内存", "金色"}},
        {"连衣裙\xE3\x80\x80雪纺", {"连衣裙", "雪纺"}},  // the ideographic space
        {"iphone15 pro", {"iphone15", "pro"}},           // Latin and digits stay one word
        {"ｉｐｈｏｎｅ", {"ｉｐｈｏｎｅ"}},              // full-width letters are not Latin here
        {"  mp3\t", {"mp3"}},
        {"", {}}};
    // Words split at ASCII and ideographic spaces and wherever Han script meets Latin letters,
    // while Latin letters and digits stay together and full-width letters are not treated as
    // Latin.
    for (const auto& [keyword, words] : cases) EXPECT_EQ(KeywordWords(keyword), words) << keyword;
}
