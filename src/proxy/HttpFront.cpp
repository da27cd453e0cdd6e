#include "HttpFront.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

struct HttpFront::Exchange {
    HttpRequest request;
    HttpResponse response;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int fd = -1;
    bool seen = false;  // the first call has been and gone
    bool answered = false;
};

HttpResponse::~HttpResponse() {
    if (file >= 0) close(file);  // an answer that never went out
}

namespace {

std::string PeerOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text,
                  sizeof text);
    return text;
}

int FdOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// The library's own messages (a client that hung up, a header too large) are no operator's
// business: what matters reaches the access log.
void Quiet(void*, const char*, va_list) {}

}  // namespace

// The library's C callbacks, with access to the front's private parts.
struct HttpFrontCallbacks {
    static void Connection(void* cls, MHD_Connection* c, void**,
                           MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<HttpFront*>(cls);
        int fd = FdOf(c);
        std::lock_guard lock(self->FMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            self->FDeadlines[fd] = std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(self->FLimits.requestDeadlineMs);
        else
            self->FDeadlines.erase(fd);  // before the library closes the socket
    }

    static void* Begin(void* cls, const char* uri, MHD_Connection* c) {
        auto* ex = new HttpFront::Exchange;
        ++static_cast<HttpFront*>(cls)->FInFlight;
        std::string target = uri ? uri : "";
        size_t mark = target.find('?');
        if (mark != std::string::npos) ex->request.rawQuery = target.substr(mark + 1);
        ex->request.path = target.substr(0, mark);
        ex->request.peer = PeerOf(c);
        ex->fd = FdOf(c);
        // A request that came while every thread was busy waited in the socket: its time
        // counts from when its last bytes arrived, as the client sees it.
        tcp_info tcp{};
        socklen_t size = sizeof tcp;
        if (ex->fd >= 0 && getsockopt(ex->fd, IPPROTO_TCP, TCP_INFO, &tcp, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_last_data_recv) + sizeof tcp.tcpi_last_data_recv)
            ex->start -= std::chrono::milliseconds(tcp.tcpi_last_data_recv);
        return ex;
    }

    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char*, const char*, size_t* uploadSize, void** state) {
        auto* self = static_cast<HttpFront*>(cls);
        auto* ex = static_cast<HttpFront::Exchange*>(*state);
        if (!ex) return MHD_NO;
        if (*uploadSize) {  // a body nobody asked for: read and dropped, within the deadline
            *uploadSize = 0;
            return MHD_YES;
        }
        // A reply queued on the first call closes the connection after it: on the next call it
        // keeps the connection for the client's next request.
        if (!ex->seen) {
            ex->seen = true;
            return MHD_YES;
        }
        {
            std::lock_guard lock(self->FMutex);
            self->FDeadlines.erase(ex->fd);  // the request is here whole
        }
        HttpRequest& req = ex->request;
        req.method = method;
        req.path = url;
        req.header = [c](const char* name) {
            const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
            return std::string(v ? v : "");
        };
        HttpResponse& res = ex->response;
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.type = "text/plain; charset=utf-8";
            res.body = "only GET\n";
        } else {
            self->FHandler(req, res);
        }
        req.header = nullptr;  // the connection's headers are not ours after this call
        if (res.sendBuffer > 0 && ex->fd >= 0)
            setsockopt(ex->fd, SOL_SOCKET, SO_SNDBUF, &res.sendBuffer, sizeof res.sendBuffer);
        MHD_Response* r = nullptr;
        if (res.file >= 0) {
            // The library closes the descriptor with the answer; until it has it, it is ours.
            if ((r = MHD_create_response_from_fd64(res.fileSize, res.file))) res.file = -1;
        } else
            r = res.shared ? MHD_create_response_from_buffer(res.shared->size(),
                                                             const_cast<char*>(res.shared->data()),
                                                             MHD_RESPMEM_PERSISTENT)
                           : MHD_create_response_from_buffer(res.body.size(), res.body.data(),
                                                             MHD_RESPMEM_PERSISTENT);
        if (!r) return MHD_NO;
        if (!res.type.empty())
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.type.c_str());
        for (const auto& [name, value] : res.headers)
            MHD_add_response_header(r, name.c_str(), value.c_str());
        MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
        MHD_destroy_response(r);
        ex->answered = queued == MHD_YES;
        return queued;
    }

    static void Completed(void* cls, MHD_Connection*, void** state,
                          MHD_RequestTerminationCode how) {
        auto* self = static_cast<HttpFront*>(cls);
        auto* ex = static_cast<HttpFront::Exchange*>(*state);
        if (!ex) return;
        *state = nullptr;
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ex->start)
                .count();
        if (ex->answered && self->FCompleted) self->FCompleted(ex->request, ex->response, ms);
        {
            // Kept alive: the next request is due within the deadline too.
            std::lock_guard lock(self->FMutex);
            if (!self->FStopping && how == MHD_REQUEST_TERMINATED_COMPLETED_OK)
                self->FDeadlines[ex->fd] =
                    std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(self->FLimits.requestDeadlineMs);
        }
        delete ex;
        --self->FInFlight;
    }
};

HttpFront::HttpFront(HttpLimits limits, Handler handler, Completed completed)
    : FLimits(limits), FHandler(std::move(handler)), FCompleted(std::move(completed)) {}

HttpFront::~HttpFront() { Stop(); }

bool HttpFront::Listen(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    FAddress = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
               std::to_string(port);
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = "cannot listen on " + host + ": not an address of this machine";
        return false;
    }
    FIPv6 = found->ai_family == AF_INET6;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    int why = 0;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (FIPv6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
        bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0)
        why = errno;
    freeaddrinfo(found);
    if (why != 0) {
        if (fd >= 0) close(fd);
        error = "cannot listen on " + FAddress + ": " +
                (why == EADDRINUSE ? std::string("address in use (another program listens there)")
                                   : std::string(std::strerror(why)));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    FPort = ntohs(FIPv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    FListening = fd;
    return true;
}

bool HttpFront::Start(const std::string& tlsCertPem, const std::string& tlsKeyPem,
                      std::string& error) {
    if (FListening < 0) return error = "no listening socket", false;
    const bool tls = !tlsCertPem.empty();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC |
                     (FIPv6 ? MHD_USE_IPv6 : 0) | (tls ? MHD_USE_TLS : 0);
    // The same list with or without the two TLS entries: the library reads options to the end.
    // With the PROXY protocol the connections come from our own acceptor, their headers read.
    if (FLimits.proxyProtocol) flags |= MHD_USE_NO_LISTEN_SOCKET;
    MHD_OptionItem items[] = {
        {FLimits.proxyProtocol ? MHD_OPTION_CONNECTION_LIMIT : MHD_OPTION_LISTEN_SOCKET,
         FLimits.proxyProtocol ? static_cast<intptr_t>(FLimits.maxConnections) : FListening,
         nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, FLimits.threads, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, FLimits.maxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, FLimits.maxPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, FLimits.idleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(FLimits.headerBytes), nullptr},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0,
         const_cast<char*>(tlsCertPem.c_str())},
        {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(tlsKeyPem.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    FStopping = false;
    auto* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpFrontCallbacks::Access, this, MHD_OPTION_EXTERNAL_LOGGER,
        &Quiet, nullptr, MHD_OPTION_URI_LOG_CALLBACK, &HttpFrontCallbacks::Begin, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpFrontCallbacks::Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpFrontCallbacks::Connection, this, MHD_OPTION_ARRAY,
        items, MHD_OPTION_END);
    if (!daemon) {
        error = tls ? "cannot serve https on " + FAddress + " (the certificate and key are no pair)"
                    : "cannot serve on " + FAddress;
        return false;
    }
    FDaemon = daemon;
    FWatchdog = std::thread([this] { Watch(); });
    if (FLimits.proxyProtocol) {
        FAcceptor = std::make_unique<ProxyAcceptor>(
            FListening, FLimits.requestDeadlineMs, FLimits.maxConnections, FLimits.proxyFrom,
            [daemon](int fd, const sockaddr* client, socklen_t length) {
                // The library closes the socket itself when it cannot take it.
                MHD_add_connection(daemon, fd, client, length);
            },
            FProxyRefusals);
        if (!FAcceptor->Start(error)) {
            FAcceptor.reset();
            Stop();
            return false;
        }
    }
    return true;
}

void HttpFront::Watch() {
    std::unique_lock lock(FMutex);
    while (!FStopping) {
        FWake.wait_for(lock, std::chrono::milliseconds(100));
        auto now = std::chrono::steady_clock::now();
        for (auto it = FDeadlines.begin(); it != FDeadlines.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            // The library notices the closed socket and lets the connection go; the fd stays
            // its own until it tells us the connection is closed, so no other socket is hit.
            shutdown(it->first, SHUT_RDWR);
            ++FDeadlineCloses;
            it = FDeadlines.erase(it);
        }
    }
}

unsigned HttpFront::OpenConnections() const {
    auto* daemon = static_cast<MHD_Daemon*>(FDaemon.load());
    const MHD_DaemonInfo* info =
        daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS) : nullptr;
    return info ? info->num_connections : 0;
}

int HttpFront::Queued() const {
    // Connections still owing a request whose bytes wait unread: their thread is busy.
    std::lock_guard lock(FMutex);
    int queued = 0;
    for (const auto& [fd, deadline] : FDeadlines) {
        int unread = 0;
        queued += ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
    }
    return queued;
}

int64_t HttpFront::DeadlineCloses() const {
    std::lock_guard lock(FMutex);
    return FDeadlineCloses;
}

void HttpFront::Stop() {
    std::lock_guard once(FStopMutex);
    auto* daemon = static_cast<MHD_Daemon*>(FDaemon.load());
    if (!daemon) {
        if (FListening >= 0) close(FListening);  // bound, never served
        FListening = -1;
        return;
    }
    if (FAcceptor) FAcceptor->Stop();
    MHD_socket listening = FAcceptor ? FListening : MHD_quiesce_daemon(daemon);
    // Answers in flight are finished first, for a few seconds at most.
    for (int i = 0; i < 500 && FInFlight.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWake.notify_all();
    if (FWatchdog.joinable()) FWatchdog.join();
    MHD_stop_daemon(daemon);
    if (listening != MHD_INVALID_SOCKET) close(listening);
    FListening = -1;
    FDaemon = nullptr;
}
