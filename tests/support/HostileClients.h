#pragma once
// Clients that hold a service's connections without finishing a request: some connect and say
// nothing, the others send a request line and then one more header byte at every interval.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

// A blocking TCP connection to the loopback address, or -1.
inline int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

class HostileClients {
public:
    HostileClients(int port, int idle, int trickling, std::chrono::milliseconds interval) {
        for (int i = 0; i < idle; ++i) FIdle.push_back(ConnectLoopback(port));
        for (int i = 0; i < trickling; ++i) {
            int fd = ConnectLoopback(port);
            const char start[] = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
            if (fd >= 0) send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
            FTrickling.push_back(fd);
        }
        FThread = std::thread([this, interval] {
            while (!FStop) {
                for (int fd : FTrickling) send(fd, "X", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(interval);
            }
        });
    }
    ~HostileClients() {
        StopTrickling();
        for (int fd : FIdle) close(fd);
        for (int fd : FTrickling) close(fd);
    }
    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;

    bool AllConnected() const {
        return std::count(FIdle.begin(), FIdle.end(), -1) +
                   std::count(FTrickling.begin(), FTrickling.end(), -1) ==
               0;
    }
    void StopTrickling() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    // Trickling connections the service has closed from its side.
    int TricklingClosed() const {
        int closed = 0;
        for (int fd : FTrickling) {
            char byte;
            ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
            closed += got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        return closed;
    }

private:
    std::vector<int> FIdle, FTrickling;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
