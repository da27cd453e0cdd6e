#include "AccessLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

AccessLog::AccessLog(std::string path, size_t capacity)
    : FPath(std::move(path)), FCapacity(capacity) {}

AccessLog::~AccessLog() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWake.notify_all();
    if (FWriter.joinable()) FWriter.join();
    if (FOut && FOut != stdout) std::fclose(FOut);
}

bool AccessLog::Open(std::string& error) {
    FOut = FPath.empty() ? stdout : std::fopen(FPath.c_str(), "ae");
    if (!FOut) return error = "cannot open the log " + FPath + ": " + std::strerror(errno), false;
    FWriter = std::thread([this] { Run(); });
    return true;
}

void AccessLog::Write(std::string line) {
    {
        std::lock_guard lock(FMutex);
        if (FLines.size() >= FCapacity) {
            ++FDropped;
            return;
        }
        FLines.push_back(std::move(line));
    }
    FWake.notify_one();
}

void AccessLog::Reopen() {
    {
        std::lock_guard lock(FMutex);
        FReopen = !FPath.empty();
    }
    FWake.notify_one();
}

int64_t AccessLog::Dropped() const {
    std::lock_guard lock(FMutex);
    return FDropped;
}

void AccessLog::Run() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStopping || FReopen || !FLines.empty(); });
        if (FReopen) {
            FReopen = false;
            lock.unlock();
            // A log that cannot be opened anew keeps going to the old file.
            if (FILE* again = std::fopen(FPath.c_str(), "ae")) {
                std::fclose(FOut);
                FOut = again;
            }
            lock.lock();
        }
        if (FLines.empty()) {
            if (FStopping) return;
            continue;
        }
        std::deque<std::string> batch;
        batch.swap(FLines);
        lock.unlock();
        std::string chunk;
        for (const std::string& line : batch) chunk += line;
        // The output may block here for as long as its reader likes: only this thread waits.
        // Written without a buffer of its own, so what the system refused (a full disk) is
        // known and counted: every line not written whole is a line lost.
        const char* at = chunk.data();
        size_t left = chunk.size();
        while (left > 0) {
            ssize_t n = ::write(fileno(FOut), at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
            left -= static_cast<size_t>(n);
        }
        const auto lost = std::count(at, at + left, '\n');
        lock.lock();
        FDropped += lost;
    }
}

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // A space too: fields are told apart by spaces, and a client must not add one.
        if (b <= 0x20 || b >= 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string AccessLog::Line(std::string_view peer, std::string_view method, std::string_view target,
                            int status, size_t bytes, double ms) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[96];  // room for any int the fields could hold, which gcc checks
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis.count()));
    std::string line = stamp;
    line += ' ';
    AppendEscaped(line, peer);
    line += ' ';
    AppendEscaped(line, method);
    line += ' ';
    AppendEscaped(line, target.substr(0, 2000));
    char tail[64];
    std::snprintf(tail, sizeof tail, " %d %zu %.1fms\n", status, bytes, ms);
    return line + tail;
}
