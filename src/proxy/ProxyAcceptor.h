#pragma once
// Connections that begin with a PROXY protocol header (a balancer's, naming the client it came
// from): taken off the listening socket on a thread of their own, each header read within a
// deadline without reading past it, and handed on with the client the header names. One that
// sends a bad header, none in time, or comes from an address not allowed to send one is closed.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ProxyAcceptor {
public:
    // The connection, nonblocking, and whom it is for; from then on the callee's to close.
    using Hand = std::function<void(int fd, const sockaddr* client, socklen_t length)>;
    // The addresses (as text) that may name clients; none: any.
    using Allowed = std::vector<std::string>;

    // refused counts the connections closed for a bad, missing or unwelcome header.
    ProxyAcceptor(int listening, int deadlineMs, size_t maxWaiting, Allowed allowed, Hand hand,
                  std::atomic<int64_t>& refused);
    ~ProxyAcceptor();
    bool Start(std::string& error);
    // No more connections are taken; those still without a header are closed.
    void Stop();

private:
    void Run();

    const int FListening, FDeadlineMs;
    const size_t FMaxWaiting;
    const Allowed FAllowed;
    const Hand FHand;
    int FEpoll = -1, FWake = -1;
    std::thread FThread;
    std::atomic<int64_t>& FRefused;
};
