// The bytes of the item, category and page replies for one generated catalogue, kept in golden
// files (tests/fixtures/replies) with a line break after each entry so a change reads as a diff:
// clients must not notice where the catalogue lives or how the service is built.
// QUELLOT_WRITE_GOLDEN=1 rewrites the files from what the service answers now.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Http.h"
#include "ServiceReplies.h"
#include "Taobao_Itemcats.h"
#include "Taobaoke_Items.h"
#include "TestProxy.h"
#include "Text.h"

namespace {

const char* const kPid = "mm_27418305_0_0";

const std::filesystem::path kGolden =
    std::filesystem::path(QUELLOT_SOURCE_DIR) / "tests" / "fixtures" / "replies";

// One entry a line; nothing is removed, so equal files mean equal bytes.
std::string Readable(std::string body) {
    for (const char* end : {"</taobaoke_item>", "</item_cat>", "</li>"})
        for (size_t at = 0; (at = body.find(end, at)) != std::string::npos;) {
            at += std::string_view(end).size();
            body.insert(at, 1, '\n');
        }
    return body;
}

// Compares a reply with its golden file and names the first line that differs.
void ExpectGolden(const std::string& body, const std::string& name) {
    const std::filesystem::path file = kGolden / name;
    const std::string got = Readable(body);
    if (std::getenv("QUELLOT_WRITE_GOLDEN")) std::ofstream(file, std::ios::binary) << got;
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << file;
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got == want) return;
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool moreA = static_cast<bool>(std::getline(a, la)),
             moreB = static_cast<bool>(std::getline(b, lb));
        if (la != lb || moreA != moreB) {
            ADD_FAILURE() << name << ", line " << line << ":\n  golden: " << (moreA ? la : "(end)")
                          << "\n  served: " << (moreB ? lb : "(end)");
            return;
        }
    }
}

std::string BodyWithoutBase(const std::string& url, const std::string& base) {
    HttpClient http;
    std::string body;
    EXPECT_TRUE(http.Get(url, body)) << url;
    // The links carry the port, which differs from run to run.
    for (size_t at; (at = body.find(base)) != std::string::npos;)
        body.replace(at, base.size(), "B/");
    return body;
}

}  // namespace

TEST(ReplyBytes, StayAsTheyWere) {
    auto proxy = StartTestProxy({.items = 3000, .seed = 7});
    const std::string base = proxy->BaseUrl();
    struct Case {
        const char* label;
        std::function<void(Tbk_Items_Cond&)> set;
    };
    const Case items[] = {
        {"defaults", [](auto&) {}},
        {"keyword", [](auto& c) { c.keyword = Utf8ToGbk("手机"); }},
        {"two words", [](auto& c) { c.keyword = Utf8ToGbk("新款 男"); }},
        {"ascii keyword", [](auto& c) { c.keyword = "qq"; }},
        // One-character values as characters: see StartUpConditions.
        {"category", [](auto& c) { c.cid = '5'; }},
        {"area", [](auto& c) { c.area = Utf8ToGbk("浙江,广州"); }},
        {"price",
         [](auto& c) {
             c.start_price = "10.5";
             c.end_price = "300";
         }},
        {"credit",
         [](auto& c) {
             c.start_credit = "3diamond";
             c.end_credit = "1heart";
         }},
        {"guarantee", [](auto& c) { c.guarantee = "true"; }},
        {"price up", [](auto& c) { c.sort = "price_asc"; }},
        {"price down page 3",
         [](auto& c) {
             c.sort = "price_desc";
             c.page_no = '3';
         }},
        {"credit down",
         [](auto& c) {
             c.sort = "credit_desc";
             c.cid = '1';
         }},
        {"sales",
         [](auto& c) {
             c.sort = "commissionNum_desc";
             c.keyword = Utf8ToGbk("裙");
         }},
        {"past the end", [](auto& c) { c.page_no = "1000"; }},
        {"unknown category", [](auto& c) { c.cid = "99999"; }},
    };
    for (const Case& c : items) {
        Tbk_Items_Cond cond = StartUpConditions(base, kPid);
        c.set(cond);
        TTaobaoke_Items client;
        ATbk_Items_Info* table = nullptr;
        ASSERT_TRUE(client.GetItems(cond, {}, table)) << c.label;
        std::string name = std::string("items-") + c.label + ".xml";
        std::replace(name.begin(), name.end(), ' ', '-');
        ExpectGolden(BodyWithoutBase(client.LastUrl(), base), name);
    }
    for (std::string path : {"item/10000042", "shop/17"}) {
        std::string body = BodyWithoutBase(base + path, base);
        std::replace(path.begin(), path.end(), '/', '-');
        ExpectGolden(body, path + ".html");
    }
    const struct {
        std::string parent, cids;
        const char* name;
    } cats[] = {{"0", "", "categories-top.xml"},
                {"", "1,7,70,99999", "categories-by-id.xml"},
                {"3", "", "categories-children-of-3.xml"}};
    for (const auto& [parent, cids, name] : cats) {
        Tb_Itemcats_Cond cond{kPid, base + "taobao/tb_itemcats.php", cids, parent};
        TTaobao_Itemcats client;
        ATb_Itemcats_Info* table = nullptr;
        ASSERT_TRUE(client.GetItemcats(cond, {}, table)) << parent << cids;
        ExpectGolden(BodyWithoutBase(client.LastUrl(), base), name);
    }
}
