#pragma once
// What /metrics tells a monitoring system, in the Prometheus text format: requests by route and
// status, a latency histogram by route, and the families the caller adds (catalogue, reloads,
// log, connections, memory), each with its help and type.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One value the caller adds: a gauge or a counter (whose name ends in _total), with labels
// written as they go between the braces (already escaped), or none.
struct MetricFamily {
    std::string name, help, type;
    double value = 0;
    std::string labels;
};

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
    // The counters, the histograms and the caller's families.
    std::string Text(const std::vector<MetricFamily>& families) const;

private:
    static constexpr std::array<double, 10> kBucketsMs = {1,  2,   5,   10,   20,
                                                          50, 100, 250, 1000, 5000};
    mutable std::mutex FMutex;
    std::map<std::pair<std::string, int>, int64_t> FRequests;
    std::map<std::string, int> FByRoute;
    struct Histogram {
        std::array<int64_t, kBucketsMs.size()> buckets{};
        int64_t count = 0;
        double sumMs = 0;
    };
    std::map<std::string, Histogram> FDurations;  // by route
};
