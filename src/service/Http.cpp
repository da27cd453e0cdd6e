#include "Http.h"

#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "ServiceConfig.h"
#include "Xml.h"

std::string HttpCaFile = QUELLOT_CA_FILE;

void InitServiceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        signal(SIGPIPE, SIG_IGN);
        curl_global_init(CURL_GLOBAL_ALL);
        InitXmlLibrary();
    });
}

namespace {
using Clock = std::chrono::steady_clock;

bool IsTlsError(CURLcode code) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
            return true;
        default:
            return false;
    }
}

// The bounds libcurl has no timer for: no byte for the read time-out, and fewer bytes than the
// minimum rate over any window. (Its LOW_SPEED_* limit is neither: it starts only once the
// rate has been low for a whole window and ends on any burst.)
class Watch {
public:
    Watch(int idleMs, size_t minRate, int windowMs, Clock::time_point start)
        : FIdleMs(idleMs),
          FMinRate(minRate),
          FWindowMs(windowMs),
          FLastData(start),
          FArrived{{start, 0}} {}

    void Arrived(Clock::time_point now) { FLastData = now; }

    // Failure::None while the transfer keeps to both bounds.
    Failure Check(Clock::time_point now, size_t received) {
        if (FIdleMs > 0 && Since(FLastData, now) >= FIdleMs) return Failure::IdleTimeout;
        if (FMinRate == 0 || FWindowMs <= 0) return Failure::None;
        // What had arrived by when, a sample every 100 ms or more: the rate holds over any
        // window, not only over windows that start where an earlier one ended.
        if (Since(FArrived.back().first, now) >= 100) FArrived.emplace_back(now, received);
        const Clock::time_point windowStart = now - std::chrono::milliseconds(FWindowMs);
        // The front is the newest sample at or before the window's start.
        while (FArrived.size() >= 2 && FArrived[1].first <= windowStart) FArrived.pop_front();
        const bool wholeWindow = FArrived.front().first <= windowStart;
        const size_t inWindow = received - FArrived.front().second;
        if (wholeWindow && inWindow * 1000 < FMinRate * static_cast<size_t>(FWindowMs))
            return Failure::TooSlow;
        return Failure::None;
    }

    // How long the loop may sleep before one of the bounds needs looking at again.
    int WaitMs(Clock::time_point now) const {
        int wait = 1000;
        if (FIdleMs > 0) wait = std::clamp(FIdleMs - Since(FLastData, now), 1, wait);
        if (FMinRate > 0 && FWindowMs > 0) wait = std::min(wait, 100);
        return wait;
    }

private:
    static int Since(Clock::time_point then, Clock::time_point now) {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
    }

    int FIdleMs;
    size_t FMinRate;
    int FWindowMs;
    Clock::time_point FLastData;
    std::deque<std::pair<Clock::time_point, size_t>> FArrived;
};
}  // namespace

struct HttpClient::Transfer {
    const Sink* sink;
    size_t maxBody;
    Watch watch;
    bool tooLarge = false;
    bool refused = false;
    size_t received = 0;
};

HttpClient::HttpClient() {
    InitServiceLibraries();
    FEasy = curl_easy_init();
    FMulti = curl_multi_init();
    if (!FEasy || !FMulti) {
        if (FEasy) curl_easy_cleanup(FEasy);
        if (FMulti) curl_multi_cleanup(FMulti);
        throw std::runtime_error("curl unavailable");
    }
}

HttpClient::~HttpClient() {
    curl_multi_cleanup(FMulti);
    curl_easy_cleanup(FEasy);
    curl_slist_free_all(static_cast<curl_slist*>(FRequestHeaders));
}

std::string HttpClient::ResponseHeader(const char* name) const {
    curl_header* header = nullptr;
    if (curl_easy_header(FEasy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return {};
    return header->value;
}

void HttpClient::Cancel() {
    FCancelled = true;
    curl_multi_wakeup(FMulti);
}

void HttpClient::Interrupt() {
    FInterrupted = true;
    curl_multi_wakeup(FMulti);
}

size_t HttpClient::OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Content-Length is not required, so the limit has to be enforced on what actually arrives.
    if (t->received + n > t->maxBody) {
        t->tooLarge = true;
        return 0;
    }
    if (!(*t->sink)(data, n)) {
        t->refused = true;
        return 0;
    }
    t->received += n;
    t->watch.Arrived(Clock::now());
    return n;
}

size_t HttpClient::OnHeader(char*, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->watch.Arrived(Clock::now());
    return size * count;
}

bool HttpClient::Get(const std::string& url, std::string& body) {
    body.clear();
    Sink append = [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
    };
    return Get(url, append);
}

bool HttpClient::Get(const std::string& url, const Sink& sink) {
    FFailure = Failure::Cancelled;
    if (FCancelled || FInterrupted) return false;
    const Clock::time_point start = Clock::now();
    Transfer t{&sink, FMaxBody, Watch(FReadTimeoutMs, FMinRate, FRateWindowMs, start)};
    Prepare(url, &t);
    FFailure = Failure::Connection;
    if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK) return false;
    const bool ran = Run(t);
    const int result = ran ? Result() : CURLE_OK;
    curl_multi_remove_handle(FMulti, FEasy);
    return ran && Conclude(result, t);
}

void HttpClient::Prepare(const std::string& url, Transfer* t) {
    CURL* easy = FEasy;
    // Every option is set afresh so that nothing from an earlier call carries over.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClient::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_slist_free_all(static_cast<curl_slist*>(FRequestHeaders));
    FRequestHeaders = nullptr;
    if (!FRequestHeader.empty()) {
        FRequestHeaders = curl_slist_append(nullptr, FRequestHeader.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, FRequestHeaders);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClient::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs()));
    // The whole call's bound is libcurl's own: it wakes the loop below when it runs out.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(FTotalTimeoutMs, 0)));
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!HttpCaFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, HttpCaFile.c_str());
    // An office's proxy (http_proxy, all_proxy) is for remote services, never for this
    // machine: the proxy cannot reach what listens on its loopback. The user's own no_proxy
    // list still counts, which this option would otherwise replace.
    static const std::string noProxy = [] {
        std::string list = "localhost,127.0.0.0/8,::1";
        for (const char* name : {"no_proxy", "NO_PROXY"})
            if (const char* own = std::getenv(name); own && *own) return list + "," + own;
        return list;
    }();
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
}

bool HttpClient::Run(Transfer& t) {
    // A multi handle instead of curl_easy_perform so that Cancel and Interrupt end a transfer
    // at once (curl_multi_wakeup), not at the next progress call a second later.
    for (int running = 1;;) {
        if (curl_multi_perform(FMulti, &running) != CURLM_OK) return false;
        if (!running) return true;
        if (FCancelled || FInterrupted) {
            FFailure = Failure::Cancelled;
            return false;
        }
        const Clock::time_point now = Clock::now();
        const Failure stop = t.watch.Check(now, t.received);
        if (stop != Failure::None) {
            FFailure = stop;
            return false;
        }
        if (curl_multi_poll(FMulti, nullptr, 0, t.watch.WaitMs(now), nullptr) != CURLM_OK)
            return false;
    }
}

int HttpClient::Result() {
    int result = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(FMulti, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == FEasy) result = msg->data.result;
    return result;
}

bool HttpClient::Conclude(int result, const Transfer& t) {
    if (result == CURLE_OPERATION_TIMEDOUT) {
        // Both of libcurl's bounds end this way; before a connection, the connect bound may
        // have been the one that ran out.
        curl_off_t connected = 0;
        curl_easy_getinfo(FEasy, CURLINFO_CONNECT_TIME_T, &connected);
        if (FTotalTimeoutMs > 0 && (connected > 0 || FTotalTimeoutMs <= ConnectTimeoutMs()))
            FFailure = Failure::TotalTimeout;
    }
    if (IsTlsError(static_cast<CURLcode>(result))) FFailure = Failure::Tls;
    if (t.tooLarge) FFailure = Failure::TooLarge;
    if (t.refused) FFailure = Failure::Refused;
    if (result != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        FFailure = Failure::HttpStatus;
        return false;
    }
    FFailure = Failure::None;
    return true;
}
