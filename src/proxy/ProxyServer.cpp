#include "ProxyServer.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "Decimal.h"
#include "ItemPictures.h"
#include "Protocol.h"
#include "Query.h"
#include "ServicePages.h"
#include "TlsFiles.h"
#include "UpdatePackage.h"

namespace {

const char* const kXml = "text/xml; charset=utf-8";
const char* const kHtml = "text/html; charset=utf-8";
const char* const kText = "text/plain; charset=utf-8";

void Reply(HttpResponse& res, std::string body, const char* type, int status = 200) {
    res.status = status;
    res.body = std::move(body);
    res.type = type;
}

void ReplyHtml(HttpResponse& res, std::string html) {
    if (html.empty()) return Reply(res, "not found\n", kText, 404);
    Reply(res, std::move(html), kHtml);
}

void Refuse(HttpResponse& res, const Refusal& refused) {
    // The error document travels with 200, as the client reads its code from the body.
    Reply(res, ErrorDocument(refused.code, refused.why), kXml);
    res.note = "refused " + std::to_string(refused.code);
}

// The number between prefix and suffix of a path, of 1 to digits digits; empty otherwise.
std::optional<int64_t> NumberIn(std::string_view path, std::string_view prefix,
                                std::string_view suffix, size_t digits) {
    if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
        path.substr(path.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view number =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (number.size() > digits) return std::nullopt;
    return ParseDecimal(number);
}

// Pictures never change under their address, so browsers may keep them: the tag names what
// was drawn (bump its prefix when the drawing changes) and is known without drawing it.
template <typename Draw>
void ServePicture(const HttpRequest& req, HttpResponse& res, const std::string& tag, Draw draw) {
    std::string etag = "\"" + tag + "\"";
    res.headers = {{"Cache-Control", "public, max-age=86400, immutable"}, {"ETag", etag}};
    if (MatchesEtag(req.header("If-None-Match"), etag))
        res.status = 304;
    else
        Reply(res, draw(), "image/png");
}

// The catalogue file's identity and change counter (bumped by every commit), so a reload is
// due exactly when another program has committed to it or put another file in its place.
int64_t FileVersion(const std::string& file) {
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return -1;
    std::ifstream in(file, std::ios::binary);
    unsigned char header[28] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    int64_t counter =
        (int64_t{header[24]} << 24) | (header[25] << 16) | (header[26] << 8) | header[27];
    return (static_cast<int64_t>(st.st_ino) << 32) ^ counter;
}

}  // namespace

ProxyServer::ProxyServer(ProxyOptions options)
    : FOptions(std::move(options)),
      FSearchLimit(FOptions.searchRate, 2 * FOptions.searchRate),
      FSearchesAtOnce(FOptions.searchesAtOnce),
      FFront(
          [this] {
              HttpLimits l = FOptions.limits;
              l.proxyFrom = FOptions.trustedProxies;
              return l;
          }(),
          [this](const HttpRequest& req, HttpResponse& res) { Handle(req, res); },
          [this](const HttpRequest& req, const HttpResponse& res, double ms) {
              Completed(req, res, ms);
          }),
      // One thread of its own, with the main port's limits on connections and time; its
      // answers are counted but not logged (a balancer checks every second).
      FAdmin(
          [this] {
              HttpLimits l = FOptions.limits;
              l.threads = 1;
              l.proxyProtocol = false;  // the balancer's checks come straight
              return l;
          }(),
          [this](const HttpRequest& req, HttpResponse& res) {
              if (!HandleHealth(req, res, *Current())) {
                  Route(res, "other");
                  Reply(res, "not found\n", kText, 404);
              }
          },
          [this](const HttpRequest&, const HttpResponse& res, double ms) {
              FMetrics.Record(res.route, res.status, ms);
          }) {}

bool ProxyServer::Load(std::string& error) {
    FFileVersion = FileVersion(FOptions.catalogue);
    auto first = ServedCatalogue::Load(FOptions.catalogue, FOptions.items, FOptions.seed, 1, error);
    if (!first || (!FOptions.updatePackage.empty() && !LoadPackage(error))) return false;
    if (FOptions.accessLog) {
        FLog = std::make_unique<AccessLog>(FOptions.logFile);
        if (!FLog->Open(error)) return false;
    }
    std::lock_guard lock(FCurrentMutex);
    FCurrent = std::move(first);
    return true;
}

ProxyServer::~ProxyServer() {
    Stop();
    if (FPackageFd >= 0) close(FPackageFd);
}

bool ProxyServer::LoadPackage(std::string& error) {
    FPackageFd = open(FOptions.updatePackage.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (FPackageFd < 0 || fstat(FPackageFd, &st) != 0 || !S_ISREG(st.st_mode))
        return error = "cannot read " + FOptions.updatePackage, false;
    FPackageSize = static_cast<uint64_t>(st.st_size);
    if (FOptions.updateKey.empty()) return true;
    // Read whole once, to describe what is signed; served from the file afterwards.
    std::string bytes(FPackageSize, '\0');
    if (pread(FPackageFd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return error = "cannot read " + FOptions.updatePackage, false;
    UpdateOffer offer;
    if (!DescribePackage(bytes, offer, error))
        return error = FOptions.updatePackage + ": " + error, false;
    FUpdateSignature =
        SignUpdate(FOptions.updateName, FOptions.offerVersion, offer, FOptions.updateKey, error);
    if (FUpdateSignature.empty()) return false;
    if (FOptions.offerRelease == 0) return error = "a signed offer needs its release number", false;
    offer.release = FOptions.offerRelease;
    offer.replacesUpTo =
        FOptions.offerReplacesUpTo ? FOptions.offerReplacesUpTo : FOptions.offerRelease - 1;
    FOffer = offer;
    return !BoundOffer().empty() || (error = "the offer cannot be signed", false);
}

std::string ProxyServer::BoundOffer() {
    if (FOptions.updateKey.empty()) return {};
    std::lock_guard lock(FOfferMutex);
    const int64_t now = std::time(nullptr), life = int64_t{FOptions.offerValidDays} * 86400;
    // Clients refuse an expired offer: it is signed again long before that, so one that is
    // running for months keeps offering its package.
    if (FBoundOffer.empty() || now - FOffer.issued > life / 2) {
        UpdateOffer fresh = FOffer;
        fresh.issued = now;
        fresh.expires = now + life;
        std::string error;
        std::string entry = SignBoundOffer(FOptions.updateName, FOptions.offerVersion, fresh,
                                           FOptions.updateKey, error);
        if (!entry.empty()) {
            FOffer = fresh;
            FBoundOffer = entry;
        }
    }
    return FBoundOffer;
}

namespace {
// An IPv6 address goes in brackets, or its colons read as the port's.
std::string UrlHost(const std::string& h) {
    return h.find(':') != std::string::npos ? "[" + h + "]" : h;
}
}  // namespace

std::string ProxyServer::BaseUrl() const {
    return std::string(Scheme()) + "://" + UrlHost(FOptions.host) + ":" + std::to_string(Port()) +
           "/";
}

std::string ProxyServer::PublicBase() const {
    return FOptions.publicUrl.empty() ? BaseUrl() : FOptions.publicUrl;
}

std::shared_ptr<const ServedCatalogue> ProxyServer::Current() const {
    std::lock_guard lock(FCurrentMutex);
    return FCurrent;
}

bool ProxyServer::Start(std::string& error) {
    std::string cert, key;
    if ((!FOptions.tlsCert.empty() || !FOptions.tlsKey.empty()) &&
        !ReadTlsPair(FOptions.tlsCert, FOptions.tlsKey, cert, key, error))
        return false;
    // The port first: a clash is said at once, not after a catalogue has been loaded for
    // nothing. Clients that come meanwhile wait in the listening queue.
    if (!FFront.Listen(FOptions.host, FOptions.port, error)) return false;
    if (!FCurrent && !Load(error)) {
        FFront.Stop();
        return false;
    }
    if (FOptions.adminPort >= 0 && (!FAdmin.Listen(FOptions.adminHost, FOptions.adminPort, error) ||
                                    !FAdmin.Start("", "", error))) {
        error = "health listener: " + error;
        FFront.Stop();
        return false;
    }
    return FFront.Start(cert, key, error);
}

std::string ProxyServer::AdminBaseUrl() const {
    return "http://" + UrlHost(FOptions.adminHost) + ":" + std::to_string(FAdmin.Port()) + "/";
}

void ProxyServer::Serve() {
    std::unique_lock lock(FStopMutex);
    FStopped.wait(lock, [this] { return FStopRequested; });
}

void ProxyServer::Stop() {
    FStopping = true;
    FFront.Stop();
    FAdmin.Stop();
    {
        std::lock_guard lock(FStopMutex);
        FStopRequested = true;
    }
    FStopped.notify_all();
}

bool ProxyServer::Reload(std::string& error) {
    std::lock_guard reloading(FReloadMutex);
    int64_t version = FileVersion(FOptions.catalogue);
    const auto started = std::chrono::steady_clock::now();
    auto next = ServedCatalogue::Load(FOptions.catalogue, FOptions.items, FOptions.seed,
                                      Current()->generation + 1, error, &FStopping);
    if (FStopping) return error = "stopped", false;
    {
        std::lock_guard lock(FReloadStateMutex);
        FReloadState.lastSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!next) {
            ++FReloadState.failures;
            FReloadState.failedVersion = version;
            FReloadState.error = error;
            return false;
        }
        FReloadState.error.clear();
        FReloadState.failedVersion = -1;
        FFileVersion = version;
    }
    {
        std::lock_guard lock(FCurrentMutex);
        FCurrent.swap(next);  // requests holding the old one finish with it
        // Clients paging a search of the old one go on in it for a while; one older still
        // is nobody's first page any more.
        FPrevious = FOptions.keepPreviousSeconds > 0 ? next : nullptr;
        FPreviousUntil =
            std::chrono::steady_clock::now() + std::chrono::seconds(FOptions.keepPreviousSeconds);
    }
    // The old generation goes now unless a request still holds it or it is kept; either way
    // the memory it held goes back to the system rather than staying with the process.
    next.reset();
    malloc_trim(0);
    return true;
}

std::shared_ptr<const ServedCatalogue> ProxyServer::ServingFor(std::string_view askedId) const {
    std::lock_guard lock(FCurrentMutex);
    if (!askedId.empty() && FPrevious && FPrevious->id == askedId &&
        std::chrono::steady_clock::now() < FPreviousUntil)
        return FPrevious;
    return FCurrent;
}

void ProxyServer::ForgetPreviousWhenDue() {
    std::shared_ptr<const ServedCatalogue> gone;
    {
        std::lock_guard lock(FCurrentMutex);
        if (!FPrevious || std::chrono::steady_clock::now() < FPreviousUntil) return;
        gone.swap(FPrevious);
    }
    gone.reset();
    malloc_trim(0);
}

bool ProxyServer::CatalogueChanged() const {
    if (FOptions.catalogue.empty()) return false;
    const int64_t version = FileVersion(FOptions.catalogue);
    std::lock_guard lock(FReloadStateMutex);
    return version != FFileVersion && version != FReloadState.failedVersion;
}

bool ProxyServer::ReloadIfChanged(std::string& error) {
    // A state of the file that failed is said once, not at every look.
    return !CatalogueChanged() || Reload(error);
}

std::string ProxyServer::HealthText(const ServedCatalogue& served) const {
    const size_t n = served.catalogue.Items().size();
    const Catalogue::LeftOut& out = served.catalogue.RowsLeftOut();
    // Rows of the file that break the catalogue's rules are not served, and the operator hears.
    const std::string leftOut = out.items + out.categories == 0
                                    ? std::string()
                                    : ", left out " + std::to_string(out.items) + " items and " +
                                          std::to_string(out.categories) +
                                          " categories that break the rules (" + out.first + ")";
    const std::string what = std::to_string(n) + " items, catalogue " + served.id +
                             ", generation " + std::to_string(served.generation) + " loaded " +
                             served.loadedAt + " from " +
                             (served.file.empty() ? "(generated)" : served.file) + leftOut + "\n";
    if (n == 0) return "empty: " + what;
    std::lock_guard lock(FReloadStateMutex);
    // Still serving, so still healthy to a balancer; but the operator's new catalogue is not
    // what is served, and that is said first.
    if (!FReloadState.error.empty()) return "reload-failed (" + FReloadState.error + "): " + what;
    return "ok " + what;
}

std::vector<MetricFamily> ProxyServer::Families(const ServedCatalogue& served) const {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    int64_t failures = 0;
    double reloadSeconds = 0;
    {
        std::lock_guard lock(FReloadStateMutex);
        failures = FReloadState.failures;
        reloadSeconds = FReloadState.lastSeconds;
    }
    auto d = [](auto v) { return static_cast<double>(v); };
    return {
        {"quellot_catalogue_info", "The catalogue served, by its content id.", "gauge", 1,
         "id=\"" + served.id + "\""},
        {"quellot_catalogue_generation", "Loads of the catalogue since the start.", "gauge",
         d(served.generation), ""},
        {"quellot_catalogue_items", "Items in the catalogue served.", "gauge",
         d(served.catalogue.Items().size()), ""},
        {"quellot_catalogue_items_left_out",
         "Items of the catalogue file not served: they break the catalogue's rules.", "gauge",
         d(served.catalogue.RowsLeftOut().items), ""},
        {"quellot_catalogue_categories_left_out",
         "Categories of the catalogue file not served: a bad name, or parents that do not lead "
         "to the top level.",
         "gauge", d(served.catalogue.RowsLeftOut().categories), ""},
        {"quellot_catalogue_loaded_timestamp_seconds",
         "When the catalogue served was loaded (the last good load).", "gauge",
         d(served.loadedAtSeconds), ""},
        {"quellot_reload_duration_seconds", "How long the last reload took, failed or not.",
         "gauge", reloadSeconds, ""},
        {"quellot_requests_in_flight", "Requests taken in and not yet answered whole.", "gauge",
         d(FFront.InFlight()), ""},
        {"quellot_requests_queued", "Requests arrived and waiting for a thread now.", "gauge",
         d(FFront.Queued()), ""},
        {"quellot_connections_open", "Client connections open now.", "gauge",
         d(FFront.OpenConnections()), ""},
        {"quellot_reload_failures_total", "Reloads that failed, the old catalogue kept.", "counter",
         d(failures), ""},
        {"quellot_log_lines_dropped_total", "Access log lines lost.", "counter",
         d(DroppedLogLines()), ""},
        {"quellot_deadline_closes_total",
         "Connections closed for not sending a whole request in time.", "counter",
         d(FFront.DeadlineCloses()), ""},
        {"quellot_proxy_header_refusals_total",
         "Connections closed for a PROXY protocol header missing, bad, too slow or from an "
         "untrusted address.",
         "counter", d(FFront.ProxyHeaderRefusals()), ""},
        {"quellot_resident_memory_bytes", "Resident memory of the process.", "gauge",
         d(resident) * d(sysconf(_SC_PAGESIZE)), ""},
    };
}

void ProxyServer::ReopenLog() {
    if (FLog) FLog->Reopen();
}

void ProxyServer::Completed(const HttpRequest& req, const HttpResponse& res, double ms) {
    FMetrics.Record(res.route, res.status, ms);
    if (res.route == "update" && res.status == 200) --FPackageDownloads;
    if (!FLog) return;
    std::string target = req.path + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
    std::string line = AccessLog::Line(res.client.empty() ? req.peer : res.client, req.method,
                                       target, res.status, res.Size(), ms);
    if (!res.note.empty()) line.insert(line.size() - 1, " " + res.note);
    FLog->Write(std::move(line));
}

void ProxyServer::Route(HttpResponse& res, const char* name) {
    res.route = name;
    FMetrics.Counted(name);
}

void ProxyServer::Handle(const HttpRequest& req, HttpResponse& res) {
    const std::string& path = req.path;
    auto route = [&](const char* name) { Route(res, name); };
    const bool search = path == "/taobao/tbk_items.php" || path == "/taobao/tb_itemcats.php";
    // One generation for the whole answer, whatever a reload does meanwhile: for a search, the
    // one the client's earlier pages came from while it is kept.
    std::shared_ptr<const ServedCatalogue> served =
        search && req.header ? ServingFor(req.header(kCatalogueHeader)) : Current();
    if (!FOptions.trustedProxies.empty()) {
        res.client = ClientOf(req.peer, req.header ? req.header("X-Forwarded-For") : "",
                              FOptions.trustedProxies);
        if (res.client == req.peer) res.client.clear();
    }
    // Searches cost the service most: no client takes more than its share of them, in number
    // or in threads held at once.
    const std::string& who = res.client.empty() ? req.peer : res.client;
    auto refuse = [&](const char* note, const char* text) {
        route(path == "/taobao/tbk_items.php" ? "items" : "itemcats");
        res.headers.push_back({"Retry-After", "1"});
        res.note = note;
        Reply(res, text, kText, 429);
    };
    if (search && !FSearchLimit.Allow(who)) return refuse("rate", "too many searches, slow down\n");
    if (search && !FSearchesAtOnce.Enter(who))
        return refuse("at-once", "too many searches at once, wait for the ones under way\n");
    struct Leave {
        ConcurrencyLimit* limit;
        std::string client;
        ~Leave() {
            if (limit) limit->Leave(client);
        }
    } leave{search ? &FSearchesAtOnce : nullptr, search ? who : std::string()};
    // Which catalogue answered: a balancer keeps a client's pages on one by it.
    if (search) res.headers.push_back({kCatalogueHeader, served->id});
    if (path == "/taobao/tbk_items.php") return route("items"), HandleItems(req, res, *served);
    if (path == "/taobao/tb_itemcats.php")
        return route("itemcats"), HandleItemcats(req, res, *served);
    if (path == "/taobao/IV/ok.php") return route("softinfo"), HandleSoftInfo(req, res);
    if (path == "/taobao/IV/count.html")
        return route("count"), ReplyHtml(res, CountPage(Count("count")));
    if (HandleHealth(req, res, *served)) return;
    if (path == "/stats")
        return route("stats"), Reply(res, FMetrics.CountsJson(), "application/json");
    if (FPackageFd >= 0 && path == "/update/" + FOptions.updateName + ".zip") {
        route("update");
        // Each download holds a connection for as long as its client reads: only so many at
        // once, and each with little room in the system for bytes its client has not read.
        if (++FPackageDownloads > FOptions.maxPackageDownloads) {
            --FPackageDownloads;
            res.headers.push_back({"Retry-After", "30"});
            res.note = "busy";
            return Reply(res, "too many downloads at once, try again later\n", kText, 503);
        }
        res.type = "application/zip";
        res.file = fcntl(FPackageFd, F_DUPFD_CLOEXEC, 0);
        res.fileSize = FPackageSize;
        res.sendBuffer = 256 * 1024;
        if (res.file < 0) {
            --FPackageDownloads;
            return Reply(res, "cannot send the package\n", kText, 500);
        }
        return;
    }
    if (HandlePages(req, res, *served)) return;
    route("other");
    Reply(res, "not found\n", kText, 404);
}

bool ProxyServer::HandleHealth(const HttpRequest& req, HttpResponse& res,
                               const ServedCatalogue& served) {
    if (req.path == "/healthz") {
        Route(res, "healthz");
        // An empty catalogue answers every search with nothing: not a healthy service.
        res.headers.push_back({kCatalogueHeader, served.id});
        Reply(res, HealthText(served), kText, served.catalogue.Items().empty() ? 503 : 200);
        return true;
    }
    if (req.path == "/metrics") {
        Route(res, "metrics");
        Reply(res, FMetrics.Text(Families(served)), "text/plain; version=0.0.4; charset=utf-8");
        return true;
    }
    return false;
}

bool ProxyServer::HandlePages(const HttpRequest& req, HttpResponse& res,
                              const ServedCatalogue& served) {
    const std::string& path = req.path;
    auto route = [&](const char* name) { Route(res, name); };
    // The page the client's browser button opens: where the items come from.
    if (path == "/")
        return route("start"), ReplyHtml(res, StartPage(served.catalogue.Items().size())), true;
    for (auto [suffix, size] : {std::pair{".jpg_sum.jpg", 80}, std::pair{".jpg_160x160.jpg", 160}})
        if (auto id = NumberIn(path, "/pic/", suffix, 15)) {
            route("pictures");
            // Pictures of items that exist only: nobody can make the service draw at will.
            if (!served.catalogue.FindItem(*id)) return ReplyHtml(res, {}), true;
            ServePicture(req, res, "p1-" + std::to_string(*id) + "-" + std::to_string(size),
                         [id = *id, size = size] { return ItemPicturePng(id, size); });
            return true;
        }
    if (path.rfind("/newrank/", 0) == 0 && path.size() <= 40) {
        route("credit");
        int level = CreditLevelOfFile(path.substr(9));
        if (!level) return ReplyHtml(res, {}), true;
        ServePicture(req, res, "c1-" + std::to_string(level),
                     [level] { return CreditPicturePng(level); });
        return true;
    }
    if (auto id = NumberIn(path, "/item/", "", 15)) {
        route("item");
        const Item* found = served.catalogue.FindItem(*id);
        return ReplyHtml(res, found ? ItemPageHtml(*found) : std::string()), true;
    }
    if (auto seller = NumberIn(path, "/shop/", "", 9)) {
        route("shop");
        RawQuery q;
        auto page = q.Parse(req.rawQuery) && q.Has("page") ? ParseInteger(q.Get("page"), 1, 100000)
                                                           : std::optional<int64_t>(1);
        auto items = served.bySeller.find(static_cast<int>(*seller));
        if (!page || items == served.bySeller.end()) return ReplyHtml(res, {}), true;
        return ReplyHtml(res, ShopPageHtml(items->second, *page)), true;
    }
    return false;
}

void ProxyServer::HandleItems(const HttpRequest& req, HttpResponse& res,
                              const ServedCatalogue& served) {
    auto decoded = DecodeItemsRequest(req.rawQuery);
    if (auto* refused = std::get_if<Refusal>(&decoded)) return Refuse(res, *refused);
    const ItemsRequest& request = std::get<ItemsRequest>(decoded);
    ItemPage page = FOptions.scanSearch ? ScanItems(served.catalogue, request.query)
                                        : served.index->Search(request.query);
    Reply(res, EncodeItemsReply(page, request, PublicBase()), kXml);
}

void ProxyServer::HandleItemcats(const HttpRequest& req, HttpResponse& res,
                                 const ServedCatalogue& served) {
    auto decoded = DecodeCategoriesRequest(req.rawQuery);
    if (auto* refused = std::get_if<Refusal>(&decoded)) return Refuse(res, *refused);
    const CategoriesRequest& request = std::get<CategoriesRequest>(decoded);
    std::vector<const Category*> cats;
    if (request.byParent)
        cats = served.catalogue.Children(request.parent);
    else
        for (int cid : request.cids)
            if (const Category* c = served.catalogue.Find(cid)) cats.push_back(c);
    Reply(res, EncodeCategoriesReply(cats, request.fields), kXml);
}

void ProxyServer::HandleSoftInfo(const HttpRequest& req, HttpResponse& res) {
    RawQuery q;
    if (!q.Parse(req.rawQuery) || q.Get("pid").empty()) return Reply(res, "error", kText);
    Reply(res,
          SoftInfoText(FOptions.updateName, FOptions.offerVersion, PublicBase(), FUpdateSignature,
                       BoundOffer()),
          kText);
}
