// The service over https: quellot-proxy serves TLS with a certificate of a test authority, and
// the clients verify it, always.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "Http.h"
#include "ServiceReplies.h"
#include "Taobao_Itemcats.h"
#include "Taobaoke_Items.h"
#include "TestCertificates.h"
#include "TestProxy.h"
#include "ok.h"

namespace {

const char* const kPid = "mm_27418305_0_0";

// The authorities the clients trust, for one test.
class ScopedCaFile {
public:
    // The previous value is saved before being overwritten, so nested scopes restore in reverse
    // order.
    explicit ScopedCaFile(std::string file) : FSaved(HttpCaFile) { HttpCaFile = std::move(file); }
    ~ScopedCaFile() { HttpCaFile = FSaved; }

private:
    std::string FSaved;
};

class Tls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The certificates must exist before either proxy starts, since both read their paths;
        // teardown deletes the proxies before the certificates.
        gCerts = new TestCertificates;
        ASSERT_TRUE(gCerts->MakeAuthority("ca"));
        ASSERT_TRUE(gCerts->Issue("server", "DNS:localhost,IP:127.0.0.1"));
        // Signed by "ca" but naming only elsewhere.example, so a client trusting ca.pem still
        // fails the host check.
        ASSERT_TRUE(gCerts->Issue("elsewhere", "DNS:elsewhere.example"));
        ASSERT_TRUE(gCerts->MakeAuthority("other"));
        // release() hands ownership to the raw static pointer, which TearDownTestSuite deletes.
        gProxy = StartTestProxy({.items = 500,
                                 .tlsCert = gCerts->Path("server.pem"),
                                 .tlsKey = gCerts->Path("server.key")})
                     .release();
        gMisnamed = StartTestProxy({.items = 10,
                                    .tlsCert = gCerts->Path("elsewhere.pem"),
                                    .tlsKey = gCerts->Path("elsewhere.key")})
                        .release();
    }
    static void TearDownTestSuite() {
        delete gProxy;
        delete gMisnamed;
        delete gCerts;
    }
    static TestCertificates* gCerts;
    static ProxyServer* gProxy;
    static ProxyServer* gMisnamed;
};
TestCertificates* Tls::gCerts = nullptr;
ProxyServer* Tls::gProxy = nullptr;
ProxyServer* Tls::gMisnamed = nullptr;

}  // namespace

TEST_F(Tls, SearchesCategoriesAndSoftwareInformationOverHttps) {
    ScopedCaFile trust(gCerts->Path("ca.pem"));
    const std::string base = gProxy->BaseUrl();
    // rfind at position 0 is a prefix test, so the base URL must start with the https IP form.
    ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
    // The same port reached by hostname exercises the DNS entry of the certificate rather than the
    // IP entry.
    const std::string byName = "https://localhost:" + std::to_string(gProxy->Port()) + "/";
    for (const std::string& url : {base, byName}) {
        SCOPED_TRACE(url);
        TTaobaoke_Items items;
        ATbk_Items_Info* table = nullptr;
        ASSERT_TRUE(items.GetItems(StartUpConditions(url, kPid), {}, table))
            << FailureName(items.LastFailure());
        EXPECT_FALSE((*table)[0].title.empty());
        // Links are on the service's public address, whichever name reached it: https.
        EXPECT_EQ((*table)[0].click_url.rfind(base, 0), 0u);
        TTaobao_Itemcats cats;
        Tb_Itemcats_Cond c;
        c.pid = kPid;
        c.url = url + "taobao/tb_itemcats.php";
        c.parent_cid = "0";
        ATb_Itemcats_Info* categories = nullptr;
        ASSERT_TRUE(cats.GetItemcats(c, {}, categories)) << FailureName(cats.LastFailure());
        EXPECT_FALSE((*categories)[0].name.empty());
        TOK ok;
        SOFT_INFO info;
        ASSERT_TRUE(ok.GetSoftInfo(url + "taobao/IV/ok.php", kPid, info));
        EXPECT_EQ(info.version, "v2.0");
    }
}

TEST_F(Tls, AnUntrustedOrMisnamedCertificateIsATlsFailure) {
    const std::string misnamed = gMisnamed->BaseUrl();
    const struct {
        std::string ca, url;
    } cases[] = {
        {gCerts->Path("other.pem"), gProxy->BaseUrl()},  // signed by an authority not trusted
        {"", gProxy->BaseUrl()},                         // the system's store knows no test CA
        {gCerts->Path("ca.pem"), misnamed},              // trusted, but for another name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ca + " " + c.url);
        // Declared inside the loop so each case's trust setting is restored before the next case
        // begins.
        ScopedCaFile trust(c.ca);
        HttpClient http;
        std::string body;
        // Both the raw HttpClient and the item client must classify the error as Tls, not as a
        // generic failure.
        EXPECT_FALSE(http.Get(c.url + "healthz", body));
        EXPECT_EQ(http.LastFailure(), Failure::Tls) << FailureName(http.LastFailure());
        TTaobaoke_Items items;
        ATbk_Items_Info* table = nullptr;
        EXPECT_FALSE(items.GetItems(StartUpConditions(c.url, kPid), {}, table));
        EXPECT_EQ(items.LastFailure(), Failure::Tls) << FailureName(items.LastFailure());
    }
}

TEST_F(Tls, AProxyWithoutAUsableCertificateDoesNotStart) {
    // The three cases are a certificate with no key, a key that does not match the certificate,
    // and a certificate file that does not exist.
    const struct {
        std::string cert, key;
    } cases[] = {
        {gCerts->Path("server.pem"), ""},
        {gCerts->Path("server.pem"), gCerts->Path("elsewhere.key")},  // not its key
        {gCerts->Path("missing.pem"), gCerts->Path("server.key")},
    };
    for (const auto& c : cases) {
        ProxyOptions o;
        o.port = 0;
        o.items = 10;
        o.accessLog = false;
        o.tlsCert = c.cert;
        o.tlsKey = c.key;
        ProxyServer proxy(o);
        std::string error;
        EXPECT_FALSE(proxy.Bind(error)) << c.cert << " " << c.key;
        // Besides failing, Bind must explain itself with a message containing "TLS".
        EXPECT_NE(error.find("TLS"), std::string::npos) << error;
    }
}

// Over https a connection is kept too: the second request pays no new handshake.
TEST_F(Tls, OneConnectionCarriesManyRequests) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_CAINFO, gCerts->Path("ca.pem").c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    const std::string base = gProxy->BaseUrl();
    for (const std::string& path :
         {std::string("healthz"), std::string("taobao/IV/ok.php?pid=x"), std::string("nowhere")}) {
        SCOPED_TRACE(path);
        const std::string url = base + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // A 404 for "nowhere" still returns CURLE_OK, because no option makes HTTP errors fail the
        // transfer.
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        long connects = -1;
        // NUM_CONNECTS counts new connections made by the last transfer; the first request must
        // connect, so only later ones are expected to report 0.
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        if (path != "healthz") {
            EXPECT_EQ(connects, 0) << "a new connection";
        }
    }
    curl_easy_cleanup(curl);
}
