#pragma once
// What /metrics tells a monitoring system, in the Prometheus text format: requests by route and
// status, a latency histogram, and the gauges the caller adds (catalogue, log, connections).

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class ServiceMetrics {
public:
    // A request taken on by a route, counted before its answer leaves.
    void Counted(const std::string& route);
    // The answer's status and how long it took, once it has left.
    void Record(const std::string& route, int status, double ms);
    // Requests taken on by that route so far.
    int Count(const std::string& route) const;
    // Those counts as one JSON object.
    std::string CountsJson() const;
    // The counters and the histogram; gauges are name and value pairs, written as they are.
    std::string Text(const std::map<std::string, double>& gauges) const;

private:
    static constexpr std::array<double, 10> kBucketsMs = {1,  2,   5,   10,   20,
                                                          50, 100, 250, 1000, 5000};
    mutable std::mutex FMutex;
    std::map<std::pair<std::string, int>, int64_t> FRequests;
    std::map<std::string, int> FByRoute;
    std::array<int64_t, kBucketsMs.size()> FBuckets{};
    int64_t FCount = 0;
    double FSumMs = 0;
};
