// An item request's query string, whatever a client sends, signed here so the fuzzer reaches
// past the signature: decoded into a search or refused with a reason; a search's reply must be
// one the client reads back with as many items as the page holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "MD5.h"
#include "ProtocolCodec.h"
#include "Query.h"
#include "Taobaoke_Items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Catalogue catalogue(300, 3);
    const Protocol& p = DefaultProtocol();
    std::string query(reinterpret_cast<const char*>(data), size);
    RawQuery raw;
    std::string values;
    if (raw.Parse(query))
        for (ItemParam param : p.itemSigned)
            values += raw.Get(std::string(NameOf(p.itemParams, param)));
    const std::string pid = "mm_1_0_0", stamp = "1";
    query += "&pid=" + pid + "&stamp=" + stamp + "&sign=" + SignatureOf(pid, stamp, values);

    auto decoded = DecodeItemsRequest(query);
    if (const Refusal* refused = std::get_if<Refusal>(&decoded)) {
        if (refused->code == 0 || refused->why.empty()) abort();  // a refusal always says why
        return 0;
    }
    const ItemsRequest& request = std::get<ItemsRequest>(decoded);
    if (request.query.page < 1 || request.query.sort >= kSortCount) abort();
    for (const std::string& w : request.query.words)
        if (w.empty() || !IsValidUtf8(w)) abort();  // words are whole characters
    ItemPage page = ScanItems(catalogue, request.query);
    std::string xml = EncodeItemsReply(page, request, "http://127.0.0.1:1/");

    const Tbk_Items_Info names = ItemNames({});
    XmlDocument doc;
    auto table = std::make_unique<ATbk_Items_Info>();
    if (ParseItemsReply(xml, names, doc, *table) != Failure::None) abort();
    if (!page.items.empty() && (*table)[page.items.size() - 1].total_results.empty()) abort();
    return 0;
}
