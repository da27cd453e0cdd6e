#pragma once
// The access log, written off the request path: requests hand their line to a bounded queue
// and one writer thread writes it out. When whoever reads the log stops reading (a stalled
// pipe, a full disk), the queue fills and further lines are dropped and counted; a request
// never waits for the log.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class AccessLog {
public:
    // path empty: standard output. capacity: lines held before new ones are dropped.
    explicit AccessLog(std::string path = {}, size_t capacity = 4096);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    // False with the reason when the file cannot be opened for appending.
    bool Open(std::string& error);
    // Never blocks on the output.
    void Write(std::string line);
    // Opens the file anew (after log rotation moved it away); standard output stays.
    void Reopen();
    int64_t Dropped() const;

    // One request's line: time (UTC), peer, method, target, status, bytes, milliseconds, with
    // control characters and bytes that are not printable ASCII escaped as \xNN.
    static std::string Line(std::string_view peer, std::string_view method, std::string_view target,
                            int status, size_t bytes, double ms);

private:
    void Run();

    std::string FPath;
    size_t FCapacity;
    FILE* FOut = nullptr;
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::string> FLines;
    bool FStopping = false, FReopen = false;
    int64_t FDropped = 0;
    std::thread FWriter;
};
