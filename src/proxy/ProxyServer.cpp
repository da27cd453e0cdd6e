#include "ProxyServer.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

#include "Decimal.h"
#include "ItemPictures.h"
#include "ServicePages.h"
#include "UpdatePackage.h"

namespace {

void Reply(httplib::Response& res, const std::string& body, const char* type) {
    res.set_content(body, type);
}

void ReplyXml(httplib::Response& res, const std::string& xml) {
    res.set_content(xml, "text/xml; charset=utf-8");
}

void ReplyHtml(httplib::Response& res, const std::string& html) {
    if (html.empty()) {
        res.status = 404;
        return;
    }
    res.set_content(html, "text/html; charset=utf-8");
}

// The raw query string of a request's target.
std::string_view RawQueryOf(const httplib::Request& req) {
    size_t mark = req.target.find('?');
    return mark == std::string::npos ? std::string_view()
                                     : std::string_view(req.target).substr(mark + 1);
}

}  // namespace

namespace {

// Plain http, or https only when both files are given and make a pair; on an error a plain
// server that is never bound, so the routes can still be set.
std::unique_ptr<httplib::Server> MakeServer(const ProxyOptions& o, std::string& error) {
    if (o.tlsCert.empty() && o.tlsKey.empty()) return std::make_unique<httplib::Server>();
    if (o.tlsCert.empty() || o.tlsKey.empty()) {
        error = "TLS needs both --tls-cert and --tls-key";
        return std::make_unique<httplib::Server>();
    }
    auto tls = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
    if (tls->is_valid()) return tls;
    error = "cannot serve TLS with " + o.tlsCert + " and " + o.tlsKey +
            " (unreadable, not PEM, or not a certificate and its key)";
    return std::make_unique<httplib::Server>();
}

}  // namespace

ProxyServer::ProxyServer(ProxyOptions options) : FOptions(std::move(options)) {
    FServer = MakeServer(FOptions, FLoadError);
    if (FLoadError.empty()) {
        // The generated catalogue takes the same way through a database as an imported one.
        bool generated = FOptions.catalogue.empty();
        FStore = CatalogueStore::Open(generated ? ":memory:" : FOptions.catalogue,
                                      CatalogueStore::Mode::ReadOnly, FLoadError);
        if (FStore && generated &&
            !FStore->Save(Catalogue(FOptions.items, FOptions.seed), FLoadError))
            FStore.reset();
        if (FStore && !FStore->Load(FCatalogue, FLoadError)) FStore.reset();
        if (FStore) FIndex = std::make_unique<ItemIndex>(FCatalogue, FStore.get());
    }
    if (FIndex && !FOptions.updatePackage.empty() && !LoadPackage(FLoadError)) FIndex.reset();
    Routes();
}

ProxyServer::~ProxyServer() { Stop(); }

bool ProxyServer::LoadPackage(std::string& error) {
    std::ifstream in(FOptions.updatePackage, std::ios::binary);
    FPackage = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
    if (FOptions.updateKey.empty()) return true;
    UpdateOffer offer;
    if (!DescribePackage(*FPackage, offer, error)) return false;
    FUpdateSignature =
        SignUpdate(FOptions.updateName, FOptions.offerVersion, offer, FOptions.updateKey, error);
    return !FUpdateSignature.empty();
}

std::string ProxyServer::BaseUrl() const {
    return std::string(Scheme()) + "://" + FOptions.host + ":" + std::to_string(FPort) + "/";
}

int ProxyServer::Count(const std::string& endpoint) const {
    std::lock_guard lock(FMutex);
    auto it = FCounts.find(endpoint);
    return it == FCounts.end() ? 0 : it->second;
}

void ProxyServer::Counted(const std::string& endpoint) {
    std::lock_guard lock(FMutex);
    ++FCounts[endpoint];
}

std::string ProxyServer::PublicBase(const httplib::Request& req) const {
    // Links in replies point back at the address the client used, when that looks like a
    // host name; anything odd in the header falls back to the bound address.
    std::string host = req.get_header_value("Host");
    bool plain = !host.empty() && host.size() < 256;
    for (char c : host)
        plain &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    return plain ? std::string(Scheme()) + "://" + host + "/" : BaseUrl();
}

bool ProxyServer::Bind(std::string& error) {
    if (!FIndex) return error = FLoadError, false;
    // The library's default adds SO_REUSEPORT, which lets a second server share a port that is
    // already in use without a word; only SO_REUSEADDR here, so a taken port is an error.
    FServer->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    FServer->set_tcp_nodelay(true);
    FServer->set_keep_alive_max_count(1000);
    FServer->set_keep_alive_timeout(2);
    FServer->set_read_timeout(10);
    FServer->set_payload_max_length(64 * 1024);
    if (FOptions.port == 0)
        FPort = FServer->bind_to_any_port(FOptions.host);
    else
        FPort = FServer->bind_to_port(FOptions.host, FOptions.port) ? FOptions.port : -1;
    if (FPort <= 0) {
        error = "cannot listen on " + FOptions.host + ":" + std::to_string(FOptions.port) +
                " (address in use or not available)";
        return false;
    }
    return true;
}

bool ProxyServer::Start(std::string& error) {
    if (!Bind(error)) return false;
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    while (!FServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void ProxyServer::Serve() { FServer->listen_after_bind(); }

void ProxyServer::Stop() {
    FServer->stop();
    if (FThread.joinable()) FThread.join();
}

namespace {

// Pictures never change under their address, so browsers may keep them: the tag names what
// was drawn (bump its prefix when the drawing changes) and is known without drawing it.
void ServePicture(const httplib::Request& req, httplib::Response& res, const std::string& tag,
                  const std::function<std::string()>& draw) {
    std::string etag = "\"" + tag + "\"";
    res.set_header("Cache-Control", "public, max-age=86400, immutable");
    res.set_header("ETag", etag);
    if (MatchesEtag(req.get_header_value("If-None-Match"), etag))
        res.status = 304;
    else
        res.set_content(draw(), "image/png");
}

}  // namespace

void ProxyServer::Routes() {
    if (FOptions.accessLog)
        FServer->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::string line = req.remote_addr + " " + req.method + " " + req.target + " " +
                               std::to_string(res.status) + " " + std::to_string(res.body.size()) +
                               "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        });
    FServer->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            ReplyXml(res, ErrorDocument(500, "internal error"));
        });

    FServer->Get("/taobao/tbk_items.php", [this](const auto& req, auto& res) {
        Counted("items");
        HandleItems(req, res);
    });
    FServer->Get("/taobao/tb_itemcats.php", [this](const auto& req, auto& res) {
        Counted("itemcats");
        HandleItemcats(req, res);
    });
    FServer->Get("/taobao/IV/ok.php", [this](const auto& req, auto& res) {
        Counted("softinfo");
        HandleSoftInfo(req, res);
    });
    FServer->Get("/taobao/IV/count.html", [this](const auto&, auto& res) {
        Counted("count");
        ReplyHtml(res, CountPage(Count("count")));
    });
    FServer->Get("/stats", [this](const auto&, auto& res) {
        std::lock_guard lock(FMutex);
        std::string json = "{";
        for (const auto& [name, n] : FCounts)
            json += (json.size() > 1 ? ",\"" : "\"") + name + "\":" + std::to_string(n);
        Reply(res, json + "}\n", "application/json");
    });
    FServer->Get(R"(/pic/(\d{1,12})\.jpg_(sum|160x160)\.jpg)",
                 [this](const httplib::Request& req, auto& res) {
                     Counted("pictures");
                     int64_t id = ParseDecimal(req.matches[1].str()).value_or(0);
                     int size = req.matches[2] == "sum" ? 80 : 160;
                     ServePicture(req, res, "p1-" + std::to_string(id) + "-" + std::to_string(size),
                                  [id, size] { return ItemPicturePng(id, size); });
                 });
    FServer->Get(R"(/newrank/([a-z_0-9]{1,20}\.gif))",
                 [this](const httplib::Request& req, auto& res) {
                     Counted("credit");
                     int level = CreditLevelOfFile(req.matches[1]);
                     if (!level) {
                         res.status = 404;
                         return;
                     }
                     ServePicture(req, res, "c1-" + std::to_string(level),
                                  [level] { return CreditPicturePng(level); });
                 });
    ServePages();
    if (FPackage)
        FServer->Get("/update/" + FOptions.updateName + ".zip", [this](const auto&, auto& res) {
            Counted("update");
            Reply(res, *FPackage, "application/zip");
        });
}

void ProxyServer::ServePages() {
    // The page the client's browser button opens: where the items come from.
    FServer->Get("/", [this](const auto&, auto& res) {
        ReplyHtml(res, StartPage(FCatalogue.Items().size()));
    });
    FServer->Get("/healthz", [this](const auto&, auto& res) {
        Reply(res, "ok " + std::to_string(FCatalogue.Items().size()) + " items\n",
              "text/plain; charset=utf-8");
    });
    FServer->Get(R"(/item/(\d{1,12}))", [this](const httplib::Request& req, auto& res) {
        Counted("item");
        const Item* found = FCatalogue.FindItem(ParseDecimal(req.matches[1].str()).value_or(0));
        ReplyHtml(res, found ? ItemPageHtml(*found) : std::string());
    });
    FServer->Get(R"(/shop/(\d{1,9}))", [this](const httplib::Request& req, auto& res) {
        Counted("shop");
        int seller = static_cast<int>(ParseDecimal(req.matches[1].str()).value_or(0));
        ReplyHtml(res, ShopPageHtml(FCatalogue, seller));
    });
}

void ProxyServer::HandleItems(const httplib::Request& req, httplib::Response& res) {
    auto decoded = DecodeItemsRequest(RawQueryOf(req));
    if (auto* refused = std::get_if<Refusal>(&decoded))
        return ReplyXml(res, ErrorDocument(refused->code, refused->why));
    const ItemsRequest& request = std::get<ItemsRequest>(decoded);
    std::optional<ItemPage> page =
        FOptions.scanSearch ? ScanItems(FCatalogue, request.query) : FIndex->Search(request.query);
    if (!page) {
        // A short answer with an exact-looking total would be a lie: the search failed.
        std::fprintf(stderr,
                     "quellot-proxy: item search failed: the catalogue could not be read\n");
        res.status = 500;
        return ReplyXml(res, ErrorDocument(500, "the catalogue could not be read"));
    }
    ReplyXml(res, EncodeItemsReply(*page, request, PublicBase(req)));
}

void ProxyServer::HandleItemcats(const httplib::Request& req, httplib::Response& res) {
    auto decoded = DecodeCategoriesRequest(RawQueryOf(req));
    if (auto* refused = std::get_if<Refusal>(&decoded))
        return ReplyXml(res, ErrorDocument(refused->code, refused->why));
    const CategoriesRequest& request = std::get<CategoriesRequest>(decoded);
    std::vector<const Category*> cats;
    if (request.byParent)
        cats = FCatalogue.Children(request.parent);
    else
        for (int cid : request.cids)
            if (const Category* c = FCatalogue.Find(cid)) cats.push_back(c);
    ReplyXml(res, EncodeCategoriesReply(cats, request.fields));
}

void ProxyServer::HandleSoftInfo(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("pid") || req.get_param_value("pid").empty())
        return Reply(res, "error", "text/plain; charset=utf-8");
    Reply(
        res,
        SoftInfoText(FOptions.updateName, FOptions.offerVersion, PublicBase(req), FUpdateSignature),
        "text/plain; charset=utf-8");
}
