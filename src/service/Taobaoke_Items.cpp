/*
 * Runs an item search and builds the filter tables that the window's lists index. Unset element
 * names get protocol defaults. The condition becomes a signed query whose GBK keyword and area go
 * out as UTF-8. The reply's entries are read into a 64-slot table. GetItems chains these steps
 * through FetchReply and keeps the condition, names, document and table as members, so the pointer
 * it hands out stays valid.
 */
#include "Taobaoke_Items.h"

#include "Decimal.h"
#include "MD5.h"
#include "ServiceReply.h"

// Position i must hold the member for ItemField i, because it is paired with
// protocol.itemFields[i]. total_results is left out because it is filled from the reply's count
// element, not from an entry.
Text Tbk_Items_Info::*const kItemProperties[kItemFieldCount] = {
    &Tbk_Items_Info::nick,
    &Tbk_Items_Info::title,
    &Tbk_Items_Info::price,
    &Tbk_Items_Info::pic_url,
    &Tbk_Items_Info::num_iid,
    &Tbk_Items_Info::click_url,
    &Tbk_Items_Info::commission,
    &Tbk_Items_Info::commission_num,
    &Tbk_Items_Info::commission_rate,
    &Tbk_Items_Info::commission_volume,
    &Tbk_Items_Info::shop_click_url,
    &Tbk_Items_Info::seller_credit_score,
    &Tbk_Items_Info::item_location,
    &Tbk_Items_Info::volume,
};

namespace {

// The entries a new reply clears, and in each the leading fields, nick to commission_volume
// (total_results among them); the rest are always rewritten before anything reads them.
constexpr int kClearedEntries = 43;
constexpr int kClearedProperties = 10;  // of kItemProperties: nick to commission_volume

// Where each parameter's value is kept, by ItemParam.
Text Tbk_Items_Cond::*const kParamValues[kItemParamCount] = {
    &Tbk_Items_Cond::cid,
    &Tbk_Items_Cond::auto_send,
    &Tbk_Items_Cond::area,
    &Tbk_Items_Cond::sort,
    &Tbk_Items_Cond::start_commissionNum,
    &Tbk_Items_Cond::end_commissionNum,
    &Tbk_Items_Cond::start_commissionRate,
    &Tbk_Items_Cond::end_commissionRate,
    &Tbk_Items_Cond::keyword,
    &Tbk_Items_Cond::start_price,
    &Tbk_Items_Cond::end_price,
    &Tbk_Items_Cond::page_no,
    &Tbk_Items_Cond::start_credit,
    &Tbk_Items_Cond::end_credit,
    &Tbk_Items_Cond::guarantee,
};

const Text& ValueOf(const Tbk_Items_Cond& cond, ItemParam param) {
    // Indexes kParamValues by the enumerator's ordinal, so that table must list its members in
    // ItemParam order.
    return cond.*kParamValues[static_cast<size_t>(param)];
}

}  // namespace

TTaobaoke_Items::TTaobaoke_Items() {
    FHttp.SetReadTimeout(kServiceReadTimeoutMs);
    FHttp.SetTotalTimeout(kItemsTotalTimeoutMs);
}

bool TTaobaoke_Items::GetItems(Tbk_Items_Cond Cond, Tbk_Items_Info Info, ATbk_Items_Info*& Items) {
    FInfo = ItemNames(std::move(Info));
    FCond = std::move(Cond);
    // InvalidRequest is set before validation so that a rejected condition reports it. Items is
    // written only on success.
    FFailure = Failure::InvalidRequest;
    if (!IsCondValid()) return false;
    FFailure = FetchReply(
        FHttp, FXml, [this] { return FLastUrl = ItemsRequestUrl(FCond, FInfo); },
        [this](std::string body) { return ParseItemsReply(std::move(body), FInfo, FXml, FItems); });
    if (FFailure != Failure::None) return false;
    Items = &FItems;
    return true;
}

bool TTaobaoke_Items::IsCondValid() const {
    // A request needs pid and url, plus either a category id or a keyword. An empty keyword passes
    // as long as cid is set.
    return !FCond.pid.empty() && !FCond.url.empty() &&
           (!FCond.cid.empty() || !FCond.keyword.empty());
}

Tbk_Items_Info ItemNames(Tbk_Items_Info names, const Protocol& protocol) {
    for (size_t i = 0; i < kItemFieldCount; ++i)
        if ((names.*kItemProperties[i]).empty())
            names.*kItemProperties[i] = Text(protocol.itemFields[i]);
    return names;
}

// cond is taken by value, so the GBK-to-UTF-8 conversion of area and keyword feeds both the query
// and the signature without changing the caller's copy.
Text ItemsRequestUrl(Tbk_Items_Cond cond, const Tbk_Items_Info& names, const Protocol& protocol) {
    cond.area = GbkToUtf8(cond.area);
    cond.keyword = GbkToUtf8(cond.keyword);
    Text query = "fields=";
    for (size_t i = 0; i < kItemFieldCount; ++i) {
        if (i) query += ',';
        query += names.*kItemProperties[i];
    }
    for (size_t i = 0; i < kItemParamCount; ++i) {
        const auto param = static_cast<ItemParam>(i);
        const Text& value = ValueOf(cond, param);
        // An empty keyword is still sent (as "keyword="); only the literal "keyword" is held back.
        bool send = param == ItemParam::Keyword ? value != "keyword" : !value.empty();
        if (!send) continue;
        query += '&';
        query += protocol.itemParams[i];
        query += '=';
        // Only the two texts a user types can hold more than letters, digits and "_".
        bool typed = param == ItemParam::Keyword || param == ItemParam::Area;
        // The signature sees the unencoded UTF-8 value; only the query text is percent-encoded.
        query += typed ? PercentEncode(value) : value;
    }
    Text values;
    // Values are concatenated in itemSigned order, whether or not each was sent. For example, cid
    // "50", sort "price_asc" and page_no "2", with the rest empty, give the query
    // "...&cid=50&sort=price_asc&keyword=&page_no=2" and the signed text "50price_asc2".
    for (ItemParam param : protocol.itemSigned) values += ValueOf(cond, param);
    return SignQuery(cond.url, query, cond.pid, values);
}

namespace {

// Clears entries 0 to 42, and in each only total_results and the first ten kItemProperties.
// Entries 43 to 63 and the trailing fields keep their old values.
void ClearTable(ATbk_Items_Info& table) {
    for (int i = 0; i < kClearedEntries; ++i) {
        table[i].total_results.clear();
        for (int k = 0; k < kClearedProperties; ++k) (table[i].*kItemProperties[k]).clear();
    }
}

}  // namespace

Failure ParseItemsReply(std::string body, const Tbk_Items_Info& names, XmlDocument& xml,
                        ATbk_Items_Info& table, const Protocol& protocol) {
    if (!ParseXmlBody(xml, std::move(body))) return Failure::Malformed;
    const xmlNode* root = xml.Root();
    std::string total;
    const xmlNode* totalElement = ChildElement(root, protocol.itemsTotal);
    // A reply without the count element is rejected before the table is touched. A missing list is
    // allowed: the table is cleared and zero entries are read.
    if (!totalElement) return Failure::NotAReply;
    if (!ElementText(totalElement, total)) return Failure::Malformed;
    const xmlNode* list = ChildElement(root, protocol.itemsList);
    ClearTable(table);
    TextConverter toGbk(TextConverter::Utf8ToGbk);
    // The count is converted once and copied into every entry that is read, so any entry's
    // total_results gives the result count.
    Text totalGbk = toGbk.Convert(total);
    int i = 0;
    // Entries past the table are ignored: a well-behaved service sends at most one page of 40.
    for (const xmlNode* item = list ? list->children : nullptr; item && i < kItemsTableSize;
         item = item->next, ++i) {
        Tbk_Items_Info& entry = table[i];
        entry.total_results = totalGbk;
        // A bad entry stops the read with Malformed, leaving earlier entries written and later
        // ones cleared or stale.
        if (!ReadProperties(item, names, entry, kItemProperties, toGbk)) return Failure::Malformed;
    }
    return Failure::None;
}

const std::array<Text, kSortCount>& SortKeys() {
    // Built once from DefaultProtocol, so each position of the window's sort list sends exactly
    // the protocol's sort name.
    static const std::array<Text, kSortCount> table = [] {
        std::array<Text, kSortCount> t;
        for (size_t i = 0; i < kSortCount; ++i) t[i] = Text(DefaultProtocol().sorts[i].name);
        return t;
    }();
    return table;
}

const std::array<Text, 20>& CreditLevels() {
    static const std::array<Text, 20> table = {
        "1heart",       "2heart",       "3heart",       "4heart",       "5heart",
        "1diamond",     "2diamond",     "3diamond",     "4diamond",     "5diamond",
        "1crown",       "2crown",       "3crown",       "4crown",       "5crown",
        "1goldencrown", "2goldencrown", "3goldencrown", "4goldencrown", "5goldencrown"};
    return table;
}

const std::array<Text, 20>& CreditIcons() {
    static const std::array<Text, 20> table = {
        "b_red_1.gif",   "b_red_2.gif",   "b_red_3.gif",   "b_red_4.gif",   "b_red_5.gif",
        "s_blue_1.gif",  "s_blue_2.gif",  "s_blue_3.gif",  "s_blue_4.gif",  "s_blue_5.gif",
        "s_cap_1.gif",   "s_cap_2.gif",   "s_cap_3.gif",   "s_cap_4.gif",   "s_cap_5.gif",
        "s_crown_1.gif", "s_crown_2.gif", "s_crown_3.gif", "s_crown_4.gif", "s_crown_5.gif"};
    return table;
}

namespace {

// UTF-8 source texts of the region list. RegionNames converts them to GBK on first use.
const char* const kRegionNamesUtf8[63] = {
    "所有地区", "江浙沪", "珠三角", "港澳台", "海外", "北京", "香港",   "上海",   "杭州",
    "广州",     "深圳",   "南京",   "武汉",   "天津", "成都", "哈尔滨", "重庆",   "宁波",
    "无锡",     "济南",   "苏州",   "温州",   "青岛", "沈阳", "福州",   "西安",   "长沙",
    "合肥",     "南宁",   "南昌",   "郑州",   "厦门", "大连", "常州",   "石家庄", "东莞",
    "安徽",     "福建",   "甘肃",   "广东",   "广西", "贵州", "海南",   "河北",   "黑龙江",
    "河南",     "湖北",   "湖南",   "江苏",   "江西", "吉林", "辽宁",   "内蒙古", "宁夏",
    "青海",     "山东",   "山西",   "陕西",   "四川", "新疆", "西藏",   "云南",   "浙江",
};

// Values for the first five list positions, each sent in place of the shown name. Position 0 is
// empty, so ItemsRequestUrl sends no area at all for it.
const char* const kRegionGroupsUtf8[5] = {
    "",
    "江苏,浙江,上海",
    "广州,深圳,中山,珠海,佛山,东莞,惠州",
    "香港,澳门,台湾",
    ("美国,英国,法国,瑞士,澳洲,新西兰,加拿大,奥地利,韩国,日本,德国,意大利,西班牙,俄罗斯,"
     "泰国,印度,荷兰,新加坡,其它国家"),
};

}  // namespace

const std::array<Text, 63>& RegionNames() {
    static const std::array<Text, 63> table = [] {
        std::array<Text, 63> t;
        for (int i = 0; i < 63; ++i) t[i] = Utf8ToGbk(kRegionNamesUtf8[i]);
        return t;
    }();
    return table;
}

const std::array<Text, 64>& RegionValues() {
    // Position 1 sends its group list, while positions 5 to 62 send the same text their list item
    // shows. Calling RegionNames here makes both statics get built on first use.
    static const std::array<Text, 64> table = [] {
        std::array<Text, 64> t;
        for (int i = 0; i < 5; ++i) t[i] = Utf8ToGbk(kRegionGroupsUtf8[i]);
        for (int i = 5; i < 63; ++i) t[i] = RegionNames()[i];
        return t;  // position 63 stays empty: no list item selects it
    }();
    return table;
}

const Text& CreditIconFor(const Text& score) {
    // For example, "3" gives "b_red_3.gif", while "0", "21" and an unparsable score all fall
    // outside 0 to 19 and give the empty text. The bound of 100 keeps large values out of the int
    // conversion.
    std::optional<int64_t> value = ParseDecimal(score);
    return TableValue(CreditIcons(), value && *value <= 100 ? static_cast<int>(*value) - 1 : -1);
}
