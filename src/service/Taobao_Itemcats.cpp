/*
 * Runs a category request. Element names left unset get protocol defaults, the query is built and
 * signed, and the reply's entries are read into a fixed 101-slot table. The free functions are
 * these same steps without the network. GetItemcats chains them through FetchReply and keeps the
 * condition, names, XML document and table as members, so the pointer it returns stays valid.
 */
#include "Taobao_Itemcats.h"

#include "MD5.h"
#include "ServiceReply.h"

// Position i must hold the member for CategoryField i, because it is paired with
// protocol.categoryFields[i] both when naming a field and when reading one.
Text Tb_Itemcats_Info::*const kItemcatProperties[kCategoryFieldCount] = {
    &Tb_Itemcats_Info::cid,       &Tb_Itemcats_Info::name,       &Tb_Itemcats_Info::status,
    &Tb_Itemcats_Info::is_parent, &Tb_Itemcats_Info::sort_order, &Tb_Itemcats_Info::parent_cid,
};

namespace {

// A new reply clears the entries the category tree may read.
constexpr int kClearedEntries = kTopLevelCategoryEntries;
}  // namespace

TTaobao_Itemcats::TTaobao_Itemcats() {
    FHttp.SetReadTimeout(kServiceReadTimeoutMs);
    FHttp.SetTotalTimeout(kSmallReplyTotalTimeoutMs);
}

bool TTaobao_Itemcats::GetItemcats(Tb_Itemcats_Cond Cond, Tb_Itemcats_Info Info,
                                   ATb_Itemcats_Info*& Itemcats) {
    FInfo = ItemcatNames(std::move(Info));
    FCond = std::move(Cond);
    // InvalidRequest is set before validation so that a rejected condition reports it. On any
    // failure, Itemcats is left untouched.
    FFailure = Failure::InvalidRequest;
    if (!IsCondValid()) return false;
    FFailure = FetchReply(
        FHttp, FXml, [this] { return FLastUrl = ItemcatsRequestUrl(FCond, FInfo); },
        [this](std::string body) {
            return ParseItemcatsReply(std::move(body), FInfo, FXml, FItemcats);
        });
    if (FFailure != Failure::None) return false;
    Itemcats = &FItemcats;
    return true;
}

bool TTaobao_Itemcats::IsCondValid() const {
    // A request needs pid and url, plus either cids or parent_cid; one of the two is enough.
    return !FCond.pid.empty() && !FCond.url.empty() &&
           (!FCond.cids.empty() || !FCond.parent_cid.empty());
}

Tb_Itemcats_Info ItemcatNames(Tb_Itemcats_Info names, const Protocol& protocol) {
    for (size_t i = 0; i < kCategoryFieldCount; ++i)
        if ((names.*kItemcatProperties[i]).empty())
            names.*kItemcatProperties[i] = Text(protocol.categoryFields[i]);
    return names;
}

Text ItemcatsRequestUrl(const Tb_Itemcats_Cond& cond, const Tb_Itemcats_Info& names,
                        const Protocol& protocol) {
    // For example, cids "1,2" with an empty parent_cid yields
    // "fields=cid,name,status,is_parent,sort_order,parent_cid&cids=1,2", and the signed value is
    // "1,2". When the cid name is empty, the field list stays empty.
    Text query = "fields=";
    if (!names.cid.empty())
        for (size_t i = 0; i < kCategoryFieldCount; ++i) {
            if (i) query += ',';
            query += names.*kItemcatProperties[i];
        }
    // By CategoryParam, which is also the order their values are signed in.
    const Text* values[kCategoryParamCount] = {&cond.cids, &cond.parent_cid};
    Text signedValues;
    for (size_t i = 0; i < kCategoryParamCount; ++i) {
        if (!values[i]->empty()) {
            // Piece by piece: gcc 12 at -O3 takes "&" + ... for an overlapping copy.
            query += '&';
            query += protocol.categoryParams[i];
            query += '=';
            query += *values[i];
        }
        signedValues += *values[i];
    }
    return SignQuery(cond.url, query, cond.pid, signedValues);
}

Failure ParseItemcatsReply(std::string body, const Tb_Itemcats_Info& names, XmlDocument& xml,
                           ATb_Itemcats_Info& table, const Protocol& protocol) {
    if (!ParseXmlBody(xml, std::move(body))) return Failure::Malformed;
    // A reply without the list element is rejected before anything is cleared, so the table keeps
    // the previous reply.
    const xmlNode* list = ChildElement(xml.Root(), protocol.categoriesList);
    if (!list) return Failure::NotAReply;
    for (int i = 0; i < kClearedEntries; ++i) table[i] = Tb_Itemcats_Info{};
    TextConverter toGbk(TextConverter::Utf8ToGbk);
    int i = 0;
    // Entries past the table are ignored rather than written beyond it.
    for (const xmlNode* cat = list->children; cat && i < kItemcatsTableSize; cat = cat->next, ++i)
        if (!ReadProperties(cat, names, table[i], kItemcatProperties, toGbk))
            return Failure::Malformed;
    return Failure::None;
}
