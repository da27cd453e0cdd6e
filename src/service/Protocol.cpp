/*
 * Keeps the one built-in Protocol and looks up a sort by its name. The Protocol is built on the
 * first call to DefaultProtocol and shared by reference after that. Function-local static
 * initialisation builds it only once, even when threads race to that first call.
 */
#include "Protocol.h"

const Protocol& DefaultProtocol() {
    // The braces must follow Protocol's member order, and each name list must follow its enum's
    // order, because every lookup indexes by enumerator. itemSigned has its own order, which is
    // not that of itemParams.
    static const Protocol kProtocol{
        {"nick", "title", "price", "pic_url", "num_iid", "click_url", "commission",
         "commission_num", "commission_rate", "commission_volume", "shop_click_url",
         "seller_credit_score", "item_location", "volume"},
        {"cid", "auto_send", "area", "sort", "start_commissionNum", "end_commissionNum",
         "start_commissionRate", "end_commissionRate", "keyword", "start_price", "end_price",
         "page_no", "start_credit", "end_credit", "guarantee"},
        {ItemParam::Cid, ItemParam::Area, ItemParam::Sort, ItemParam::Keyword, ItemParam::PageNo,
         ItemParam::AutoSend, ItemParam::EndPrice, ItemParam::Guarantee, ItemParam::EndCredit,
         ItemParam::StartPrice, ItemParam::StartCredit, ItemParam::EndCommissionNum,
         ItemParam::EndCommissionRate, ItemParam::StartCommissionNum,
         ItemParam::StartCommissionRate},
        {SortOrder{"commissionVolume_desc", ItemField::CommissionVolume, true},
         SortOrder{"price_asc", ItemField::Price, false},
         SortOrder{"price_desc", ItemField::Price, true},
         SortOrder{"credit_desc", ItemField::SellerCreditScore, true},
         SortOrder{"commissionNum_desc", ItemField::CommissionNum, true}},
        {"cid", "name", "status", "is_parent", "sort_order", "parent_cid"},
        {"cids", "parent_cid"},
        "tbk_items_get_response",
        "total_results",
        "taobaoke_items",
        "taobaoke_item",
        "itemcats_get_response",
        "item_cats",
        "item_cat",
    };
    return kProtocol;
}

// The match is linear, exact and case-sensitive. For example, "price_desc" gives 2 and an unknown
// name gives nullopt.
std::optional<size_t> SortNamed(const Protocol& protocol, std::string_view name) {
    for (size_t i = 0; i < protocol.sorts.size(); ++i)
        if (protocol.sorts[i].name == name) return i;
    return std::nullopt;
}
