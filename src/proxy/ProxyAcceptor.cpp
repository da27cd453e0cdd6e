/*
 * Accepts connections on a thread of its own and holds each one until its PROXY header has
 * arrived, then hands the connection on. Run waits with a single epoll set on the listening
 * socket, an eventfd that Stop writes to, and every connection still waiting for its header. The
 * header is peeked until it is complete, and only then are exactly its bytes consumed. After each
 * wait, connections past their deadline are closed and counted in FRefused. Start must run before
 * Stop, and the destructor calls Stop.
 */
#include "ProxyAcceptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "ProxyHeader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns "-" for any other family. Entries in Allowed must match inet_ntop's textual form to
// compare equal.
std::string AddressText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "-";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, text,
                  sizeof text);
    return text;
}

}  // namespace

ProxyAcceptor::ProxyAcceptor(int listening, int deadlineMs, size_t maxWaiting, Allowed allowed,
                             Hand hand, std::atomic<int64_t>& refused)
    : FListening(listening),
      FDeadlineMs(deadlineMs),
      FMaxWaiting(maxWaiting),
      FAllowed(std::move(allowed)),
      FHand(std::move(hand)),
      FRefused(refused) {}

ProxyAcceptor::~ProxyAcceptor() { Stop(); }

bool ProxyAcceptor::Start(std::string& error) {
    // If any step fails, the descriptors already opened stay open until Stop closes them.
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event listen{EPOLLIN, {.fd = FListening}}, wake{EPOLLIN, {.fd = FWake}};
    // The listening socket is made nonblocking so that the accept loop ends with an error once the
    // queue is empty.
    if (FEpoll < 0 || FWake < 0 ||
        fcntl(FListening, F_SETFL, fcntl(FListening, F_GETFL) | O_NONBLOCK) != 0 ||
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListening, &listen) != 0 ||
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &wake) != 0) {
        error = std::string("cannot wait for connections: ") + std::strerror(errno);
        return false;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

// Writing to the eventfd wakes epoll_wait. The thread is joined before the descriptors are closed
// so that Run never uses a closed one.
void ProxyAcceptor::Stop() {
    if (FThread.joinable()) {
        uint64_t one = 1;
        (void)!write(FWake, &one, sizeof one);
        FThread.join();
    }
    for (int* fd : {&FEpoll, &FWake})
        if (*fd >= 0) close(*fd), *fd = -1;
}

void ProxyAcceptor::Run() {
    struct Waiting {
        Clock::time_point deadline;
        sockaddr_storage peer;
        socklen_t peerLength;
    };
    std::unordered_map<int, Waiting> waiting;
    // The connection is removed from epoll before it is closed. refused adds 1 or 0 to the
    // counter.
    auto drop = [&](int fd, bool refused) {
        epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        waiting.erase(fd);
        FRefused += refused;
    };
    epoll_event events[64];
    for (;;) {
        // The 100 ms timeout bounds how late a deadline is noticed: with a 1000 ms deadline, the
        // connection closes between about 1000 and 1100 ms after it was accepted.
        int n = epoll_wait(FEpoll, events, 64, 100);
        // An interrupted wait is retried. Any other error leaves the loop and closes every
        // connection still waiting.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            // Stop: the connections still waiting are closed, and the rest of this batch of events
            // is ignored.
            if (fd == FWake) {
                for (auto& [open, w] : waiting) close(open);
                return;
            }
            if (fd == FListening) {
                for (;;) {
                    sockaddr_storage peer{};
                    socklen_t length = sizeof peer;
                    int c = accept4(FListening, reinterpret_cast<sockaddr*>(&peer), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    // The waiting limit is checked before the address, and both refusals are
                    // counted.
                    if (waiting.size() >= FMaxWaiting ||
                        (!FAllowed.empty() && std::find(FAllowed.begin(), FAllowed.end(),
                                                        AddressText(peer)) == FAllowed.end())) {
                        close(c);
                        ++FRefused;
                        continue;
                    }
                    // Told again only when more bytes come: a header in pieces is read whole.
                    epoll_event ev{EPOLLIN | EPOLLRDHUP | EPOLLET, {.fd = c}};
                    if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, c, &ev) != 0) {
                        close(c);
                        continue;
                    }
                    // The deadline is counted from the moment the connection was accepted, not
                    // from its first bytes.
                    waiting[c] = Waiting{Clock::now() + std::chrono::milliseconds(FDeadlineMs),
                                         peer, length};
                }
                continue;
            }
            auto at = waiting.find(fd);
            // Events for a connection already dropped or handed on in this batch are skipped.
            if (at == waiting.end()) continue;
            char bytes[kProxyHeaderMax];
            // Peeked, so the request behind the header stays for the server to read.
            ssize_t got = recv(fd, bytes, sizeof bytes, MSG_PEEK);
            // With edge triggering, the next event for this connection comes only when more bytes
            // arrive.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            ProxyHeader header;
            // A peer that closed (got is 0) or a failed receive counts as a bad header.
            ProxyHeaderRead read = got > 0
                                       ? ReadProxyHeader({bytes, static_cast<size_t>(got)}, header)
                                       : ProxyHeaderRead::Bad;
            // The bytes stay queued because they were only peeked. The next event peeks again from
            // the start.
            if (read == ProxyHeaderRead::Incomplete) continue;
            if (read == ProxyHeaderRead::Bad ||
                recv(fd, bytes, header.length, 0) != static_cast<ssize_t>(header.length)) {
                drop(fd, true);
                continue;
            }
            // The entry is copied first because erasing it invalidates at.
            Waiting w = at->second;
            epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
            waiting.erase(at);
            // Without a named client (a local command, UNKNOWN, or another family), the connection
            // is handed on with the balancer's own address.
            if (header.namesClient)
                FHand(fd, reinterpret_cast<const sockaddr*>(&header.client), header.clientLength);
            else
                FHand(fd, reinterpret_cast<const sockaddr*>(&w.peer), w.peerLength);
        }
        const auto now = Clock::now();
        // The iterator is advanced before drop erases its entry.
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->second.deadline > now) {
                ++it;
                continue;
            }
            int fd = it->first;
            ++it;
            drop(fd, true);
        }
    }
    for (auto& [open, w] : waiting) close(open);
}
