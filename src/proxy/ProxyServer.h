#pragma once
// quellot-proxy as a library: the HTTP endpoints over the served catalogue. Tests run it
// in-process on an ephemeral port; the program wraps it with flags and signals.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "AccessLog.h"
#include "ClientLimits.h"
#include "HttpFront.h"
#include "ProtocolCodec.h"
#include "ServedCatalogue.h"
#include "ServiceMetrics.h"
#include "UpdateSignature.h"

struct ProxyOptions {
    std::string host = "127.0.0.1";
    int port = 17878;       // 0: any free port
    std::string catalogue;  // the catalogue database; empty: a generated one, kept in memory
    int items = 20000;      // size and seed of the generated one
    uint32_t seed = 1;
    bool scanSearch = false;  // test every item instead of using the indexes (for comparisons)
    std::string offerVersion = "v2.0";
    std::string updatePackage;  // a file to serve as the update package; empty: none
    std::string updateName = "Quellot";
    std::string updateKey;  // the maker's Ed25519 private key (PEM) the package is signed with
    int maxPackageDownloads = 16;  // at once; more are asked to come back later
    // Searches (items and categories) one client may ask a second, twice that at once; 0: no
    // limit. Clients behind the balancers named here are told by X-Forwarded-For.
    double searchRate = 0;
    // Searches one client may have under way at once; 0: no limit.
    int searchesAtOnce = 0;
    std::vector<std::string> trustedProxies;
    // After a reload, the generation before stays this long for the clients that name it
    // (X-Quellot-Catalogue), so their further pages come from the catalogue of their first.
    int keepPreviousSeconds = 300;
    uint64_t offerRelease = 0;       // the offered version's release number
    uint64_t offerReplacesUpTo = 0;  // the newest release it may replace; 0: the one before it
    int offerValidDays = 30;         // a signed offer's life
    bool accessLog = true;
    std::string logFile;  // empty: standard output
    // Both set: the service speaks https only, with this certificate chain and key (PEM files).
    std::string tlsCert, tlsKey;
    // Where clients reach this service, ending in "/": the base of every link in its replies.
    // Empty: the address it listens on.
    std::string publicUrl;
    HttpLimits limits;
    // Where /healthz and /metrics are answered too, on a thread searches never hold; port -1:
    // nowhere but the main port.
    std::string adminHost = "127.0.0.1";
    int adminPort = -1;
};

class ProxyServer {
public:
    explicit ProxyServer(ProxyOptions options);
    ~ProxyServer();

    // Binds and serves on threads of its own; false (with the reason) when the port is taken
    // or the catalogue could not be loaded.
    bool Start(std::string& error);
    // Start, then wait on the calling thread until Stop.
    bool Bind(std::string& error) { return Start(error); }
    void Serve();
    void Stop();
    // Loads the catalogue anew and swaps it in whole; on failure the current one stays and
    // the reason is returned. Stop ends a reload under way.
    bool Reload(std::string& error);
    // True when the catalogue file changed (or another took its place) since the last load,
    // and not into a state that already failed to load.
    bool CatalogueChanged() const;
    // Reloads when another program (an import) committed to the catalogue file, or another
    // file took its place, since the last load; false with the reason when that reload failed.
    // A state of the file that failed once is not tried again until it changes.
    bool ReloadIfChanged(std::string& error);
    void ReopenLog();

    int Port() const { return FFront.Port(); }
    std::string BaseUrl() const;
    // The address of the health and metrics listener, when there is one.
    std::string AdminBaseUrl() const;
    // The catalogue served now; valid until the next reload (hold Current() to keep one).
    const Catalogue& Items() const {
        std::lock_guard lock(FCurrentMutex);
        return FCurrent->catalogue;
    }
    std::shared_ptr<const ServedCatalogue> Current() const;
    // The generation a search answers from: the one before the last reload while it is kept
    // and the client names it, else the current one.
    std::shared_ptr<const ServedCatalogue> ServingFor(std::string_view askedId) const;
    // Gives the generation before back once its time is up (called every few seconds).
    void ForgetPreviousWhenDue();
    // Requests answered per endpoint name ("items", "itemcats", "softinfo", "count", ...).
    int Count(const std::string& endpoint) const { return FMetrics.Count(endpoint); }
    int64_t DroppedLogLines() const { return FLog ? FLog->Dropped() : 0; }
    // One request answered, whatever carried it here (the server benchmark hosts this under
    // another HTTP library to compare the two).
    void Handle(const HttpRequest& req, HttpResponse& res);

private:
    // The route that takes the request on: named in the answer and counted.
    void Route(HttpResponse& res, const char* name);
    void Completed(const HttpRequest& req, const HttpResponse& res, double ms);
    // The first generation, the package and the log; false with the reason.
    bool Load(std::string& error);
    // The update package, and its signature when a key is named; false with the reason.
    bool LoadPackage(std::string& error);
    std::string PublicBase() const;
    const char* Scheme() const { return FOptions.tlsCert.empty() ? "http" : "https"; }

    void HandleItems(const HttpRequest& req, HttpResponse& res, const ServedCatalogue& served);
    void HandleItemcats(const HttpRequest& req, HttpResponse& res, const ServedCatalogue& served);
    void HandleSoftInfo(const HttpRequest& req, HttpResponse& res);
    // /healthz and /metrics, wherever they are asked for; false for any other path.
    bool HandleHealth(const HttpRequest& req, HttpResponse& res, const ServedCatalogue& served);
    bool HandlePages(const HttpRequest& req, HttpResponse& res, const ServedCatalogue& served);

    ProxyOptions FOptions;
    mutable std::mutex FCurrentMutex;
    std::shared_ptr<const ServedCatalogue> FCurrent;
    std::shared_ptr<const ServedCatalogue> FPrevious;  // kept until FPreviousUntil
    std::chrono::steady_clock::time_point FPreviousUntil;
    int64_t FFileVersion = -1;  // the file's change counter at the last load (the state lock)
    // The last reload's failure, until one succeeds; counted for /metrics.
    struct ReloadState {
        int64_t failures = 0;
        int64_t failedVersion = -1;
        std::string error;       // empty: the last reload (or the load) succeeded
        double lastSeconds = 0;  // how long the last reload took, failed or not
    };
    mutable std::mutex FReloadStateMutex;
    ReloadState FReloadState;
    std::string HealthText(const ServedCatalogue& served) const;
    std::vector<MetricFamily> Families(const ServedCatalogue& served) const;
    std::mutex FReloadMutex;
    std::unique_ptr<AccessLog> FLog;
    ServiceMetrics FMetrics;
    RateLimiter FSearchLimit;
    ConcurrencyLimit FSearchesAtOnce;
    HttpFront FFront;
    HttpFront FAdmin;
    std::mutex FStopMutex;
    std::condition_variable FStopped;
    bool FStopRequested = false;
    std::atomic<bool> FStopping{false};  // a reload under way gives up
    // The update package served, if any: the file as it was when its offer was signed, kept
    // open so that another file put in its place changes nothing of what is sent.
    int FPackageFd = -1;
    uint64_t FPackageSize = 0;
    std::atomic<int> FPackageDownloads{0};
    std::string FUpdateSignature;  // the software information's signature entry, when signed
    // The bound offer, signed afresh once half of its life has passed.
    std::string BoundOffer();
    std::mutex FOfferMutex;
    UpdateOffer FOffer;
    std::string FBoundOffer;
};
