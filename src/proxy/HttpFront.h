#pragma once
// The service's HTTP side, on libmicrohttpd: an event-driven server, so a connection that is
// slow to send its request or sits idle holds a socket and a few kilobytes, never a thread, and
// cannot delay anyone else. On top of the library's own limits (connections in all and per
// address, header memory, idle time) a watchdog closes a connection whose request has not
// arrived whole within the deadline, however steadily it trickles in.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProxyAcceptor.h"

struct HttpRequest {
    std::string method, path;  // the path percent-decoded, as the library hands it over
    std::string rawQuery;      // after "?", as sent
    std::string peer;          // the client's address
    std::function<std::string(const char* name)> header;  // a request header, or empty
};

struct HttpResponse {
    int status = 200;
    std::string type;
    std::string body;
    // Bytes that outlive the server: sent without a copy.
    std::shared_ptr<const std::string> shared;
    // A file to send from (the update package), by a descriptor this answer owns: sent by the
    // system from the file, never held in memory. fileSize bytes from its start.
    int file = -1;
    uint64_t fileSize = 0;
    // When set, the bytes the system may hold for this connection unread by the client.
    int sendBuffer = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string route;   // the caller's name for what answered, for its counts
    std::string note;    // for the access log only (why a request was refused)
    std::string client;  // who asked, when not the peer (behind a trusted balancer)
    size_t Size() const {
        return file >= 0 ? static_cast<size_t>(fileSize) : shared ? shared->size() : body.size();
    }
    HttpResponse() = default;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    ~HttpResponse();
};

struct HttpLimits {
    unsigned threads = 4;
    unsigned maxConnections = 4096;
    unsigned maxPerAddress = 1024;
    unsigned idleSeconds = 5;       // a connection silent this long is closed
    int requestDeadlineMs = 10000;  // from connection (or last answer) to the whole request
    size_t headerBytes = 16384;     // request line and headers together; larger: 431 or 414
    // Every connection begins with a PROXY protocol header (a balancer's), which names the
    // client; only the addresses in proxyFrom may send one (none listed: any).
    bool proxyProtocol = false;
    std::vector<std::string> proxyFrom;
};

class HttpFront {
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
    // After each answer: the request, what was answered, and how long it took.
    using Completed = std::function<void(const HttpRequest&, const HttpResponse&, double ms)>;

    HttpFront(HttpLimits limits, Handler handler, Completed completed);
    ~HttpFront();

    // Binds the listening socket, reusing the address a stopped or killed server left, so a
    // restart listens at once; connections wait in its queue until Start. False with the reason
    // when the address is taken or not this machine's.
    bool Listen(const std::string& host, int port, std::string& error);
    // Serves the listening socket on the library's threads. tlsCertPem and tlsKeyPem both set:
    // https.
    bool Start(const std::string& tlsCertPem, const std::string& tlsKeyPem, std::string& error);
    // No new connections; answers in flight are finished (up to a few seconds), then all close.
    void Stop();
    int Port() const { return FPort; }
    // Connections closed by the deadline watchdog so far.
    int64_t DeadlineCloses() const;
    // Connections closed for their PROXY protocol header (with that protocol) so far.
    int64_t ProxyHeaderRefusals() const { return FProxyRefusals.load(); }
    // Requests taken in and not yet answered whole, and connections open, now.
    int InFlight() const { return FInFlight.load(); }
    // Requests arrived and not yet taken in: waiting for a thread, now.
    int Queued() const;
    unsigned OpenConnections() const;

    struct Exchange;  // one request in flight

private:
    void Watch();

    HttpLimits FLimits;
    Handler FHandler;
    Completed FCompleted;
    std::atomic<void*> FDaemon{nullptr};
    int FListening = -1;
    bool FIPv6 = false;
    std::string FAddress;   // host:port, for the messages
    std::mutex FStopMutex;  // one Stop at a time
    int FPort = 0;
    // The deadline of every connection still receiving a request, by its socket.
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::map<int, std::chrono::steady_clock::time_point> FDeadlines;
    int64_t FDeadlineCloses = 0;
    bool FStopping = false;
    std::thread FWatchdog;
    std::atomic<int> FInFlight{0};
    std::unique_ptr<ProxyAcceptor> FAcceptor;  // with the PROXY protocol
    std::atomic<int64_t> FProxyRefusals{0};

    friend struct HttpFrontCallbacks;
};
