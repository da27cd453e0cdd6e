/*
 * Keeps per-route request tallies under one mutex and renders them. Counted feeds the plain counts
 * that Count and CountsJson read. Record feeds the per-route-and-status counters and the latency
 * histograms, which Text writes out in Prometheus exposition form, followed by the caller's
 * families.
 */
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
    const std::string name = route.empty() ? "none" : route;
    // Keyed by route and status together, so each pair gets its own counter line in Text.
    ++FRequests[{name, status}];
    Histogram& h = FDurations[name];
    // Buckets are cumulative, as the format requires: 7 ms raises the 10, 20, 50, 100, 250, 1000
    // and 5000 ms buckets and none below them.
    for (size_t i = 0; i < kBucketsMs.size(); ++i)
        if (ms <= kBucketsMs[i]) ++h.buckets[i];
    ++h.count;
    h.sumMs += ms;
}

int ServiceMetrics::Count(const std::string& route) const {
    std::lock_guard lock(FMutex);
    auto it = FByRoute.find(route);
    return it == FByRoute.end() ? 0 : it->second;
}

std::string ServiceMetrics::Text(const std::vector<MetricFamily>& families) const {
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
        "# HELP quellot_request_duration_seconds Time from a request's arrival (its time "
        "waiting for a thread included) to its last byte sent, by route.\n"
        "# TYPE quellot_request_duration_seconds histogram\n";
    for (const auto& [route, h] : FDurations) {
        for (size_t i = 0; i < kBucketsMs.size(); ++i) {
            // Bounds are kept in milliseconds and written in seconds, so 250 becomes le="0.25";
            // the +Inf bucket written after the loop is simply the count.
            std::snprintf(line, sizeof line,
                          "quellot_request_duration_seconds_bucket{route=\"%s\",le=\"%g\"} %lld\n",
                          route.c_str(), kBucketsMs[i] / 1000,
                          static_cast<long long>(h.buckets[i]));
            out += line;
        }
        std::snprintf(line, sizeof line,
                      "quellot_request_duration_seconds_bucket{route=\"%s\",le=\"+Inf\"} %lld\n"
                      "quellot_request_duration_seconds_sum{route=\"%s\"} %.6f\n"
                      "quellot_request_duration_seconds_count{route=\"%s\"} %lld\n",
                      route.c_str(), static_cast<long long>(h.count), route.c_str(), h.sumMs / 1000,
                      route.c_str(), static_cast<long long>(h.count));
        out += line;
    }
    for (const MetricFamily& f : families) {
        out += "# HELP " + f.name + " " + f.help + "\n# TYPE " + f.name + " " + f.type + "\n" +
               f.name + (f.labels.empty() ? "" : "{" + f.labels + "}");
        // %.17g prints enough digits for the double to read back unchanged.
        std::snprintf(line, sizeof line, " %.17g\n", f.value);
        out += line;
    }
    return out;
}
