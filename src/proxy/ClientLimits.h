#pragma once
// What one client may ask of the service: searches at a steady rate with a burst, whoever the
// client is. Behind a balancer every connection comes from the balancer, so the client is the
// address it names in X-Forwarded-For, believed only from the balancers the operator trusts.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The client of a request: peer, or, when peer is one of trusted, the last address of the
// forwarded-for list that is not itself trusted (each balancer appends whom it heard from).
std::string ClientOf(const std::string& peer, const std::string& forwardedFor,
                     const std::vector<std::string>& trusted);

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // perSecond 0: no limit. A client may spend burst at once, then perSecond a second.
    RateLimiter(double perSecond, double burst) : FRate(perSecond), FBurst(burst) {}
    // True when client may have one more now.
    bool Allow(const std::string& client, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    double FRate, FBurst;
    std::mutex FMutex;
    std::unordered_map<std::string, Bucket> FBuckets;
};

// Searches one client has under way at once: however costly each one is, a client holds at most
// this many of the request threads, and the others' searches find threads free.
class ConcurrencyLimit {
public:
    explicit ConcurrencyLimit(int perClient) : FLimit(perClient) {}  // 0: no limit
    // True, with the search counted in, when client may start one more now; Leave when it ends.
    bool Enter(const std::string& client);
    void Leave(const std::string& client);

private:
    int FLimit;
    std::mutex FMutex;
    std::unordered_map<std::string, int> FUnderWay;  // only clients with a search under way
};
