#include "ServiceMetrics.h"

#include <cstdio>

void ServiceMetrics::Counted(const std::string& route) {
    std::lock_guard lock(FMutex);
    ++FByRoute[route];
}

std::string ServiceMetrics::CountsJson() const {
    std::lock_guard lock(FMutex);
    std::string json = "{";
    for (const auto& [name, n] : FByRoute)
        json += (json.size() > 1 ? ",\"" : "\"") + name + "\":" + std::to_string(n);
    return json + "}\n";
}

void ServiceMetrics::Record(const std::string& route, int status, double ms) {
    std::lock_guard lock(FMutex);
    ++FRequests[{route.empty() ? "none" : route, status}];
    for (size_t i = 0; i < kBucketsMs.size(); ++i)
        if (ms <= kBucketsMs[i]) ++FBuckets[i];
    ++FCount;
    FSumMs += ms;
}

int ServiceMetrics::Count(const std::string& route) const {
    std::lock_guard lock(FMutex);
    auto it = FByRoute.find(route);
    return it == FByRoute.end() ? 0 : it->second;
}

std::string ServiceMetrics::Text(const std::map<std::string, double>& gauges) const {
    std::lock_guard lock(FMutex);
    std::string out =
        "# HELP quellot_requests_total Requests answered, by route and HTTP status.\n"
        "# TYPE quellot_requests_total counter\n";
    char line[256];
    for (const auto& [key, n] : FRequests) {
        std::snprintf(line, sizeof line,
                      "quellot_requests_total{route=\"%s\",status=\"%d\"} %lld\n",
                      key.first.c_str(), key.second, static_cast<long long>(n));
        out += line;
    }
    out +=
        "# HELP quellot_request_duration_seconds Time from a request's first line to its answer.\n"
        "# TYPE quellot_request_duration_seconds histogram\n";
    for (size_t i = 0; i < kBucketsMs.size(); ++i) {
        std::snprintf(line, sizeof line,
                      "quellot_request_duration_seconds_bucket{le=\"%g\"} %lld\n",
                      kBucketsMs[i] / 1000, static_cast<long long>(FBuckets[i]));
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "quellot_request_duration_seconds_bucket{le=\"+Inf\"} %lld\n"
                  "quellot_request_duration_seconds_sum %.6f\n"
                  "quellot_request_duration_seconds_count %lld\n",
                  static_cast<long long>(FCount), FSumMs / 1000, static_cast<long long>(FCount));
    out += line;
    for (const auto& [name, value] : gauges) {
        std::snprintf(line, sizeof line, "# TYPE %s gauge\n%s %.17g\n", name.c_str(), name.c_str(),
                      value);
        out += line;
    }
    return out;
}
