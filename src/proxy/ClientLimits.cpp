/*
 * Works out which client a request comes from and applies two per-client limits: a token bucket on
 * the rate of searches and a count of searches under way. ClientOf reads the forwarded-for header
 * only when the peer is in the list of balancers passed in; RateLimiter and ConcurrencyLimit each
 * guard their map with their own mutex, so request threads can call them at once. Enter and Leave
 * must pair for each admitted search, or that client's count never drops.
 */
#include "ClientLimits.h"

#include <algorithm>

namespace {

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool Trusted(const std::string& address, const std::vector<std::string>& trusted) {
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

// Buckets of clients quiet this long are full again: forgetting them changes nothing.
constexpr size_t kPruneAt = 100000;

}  // namespace

std::string ClientOf(const std::string& peer, const std::string& forwardedFor,
                     const std::vector<std::string>& trusted) {
    if (!Trusted(peer, trusted) || forwardedFor.empty()) return peer;
    std::string client = peer;
    // From the right: the first address no trusted balancer could have written itself.
    size_t end = forwardedFor.size();
    while (end > 0) {
        size_t comma = forwardedFor.rfind(',', end - 1);
        size_t start = comma == std::string::npos ? 0 : comma + 1;
        std::string address = Trim(forwardedFor.substr(start, end - start));
        if (address.empty() || address.size() > 64) break;
        client = address;
        if (!Trusted(address, trusted)) break;
        if (comma == std::string::npos) break;
        end = comma;
    }
    return client;
}

bool RateLimiter::Allow(const std::string& client, Clock::time_point now) {
    if (FRate <= 0) return true;
    std::lock_guard lock(FMutex);
    // A bucket that would have refilled to burst by now is dropped, since a new one starts full
    // anyway.
    if (FBuckets.size() >= kPruneAt) {
        for (auto it = FBuckets.begin(); it != FBuckets.end();) {
            const double idle = std::chrono::duration<double>(now - it->second.last).count();
            it = it->second.tokens + idle * FRate >= FBurst ? FBuckets.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = FBuckets.try_emplace(client, Bucket{FBurst, now});
    Bucket& b = it->second;
    if (!fresh) {
        const double elapsed = std::chrono::duration<double>(now - b.last).count();
        // Example: rate 2, burst 4, 0.5 tokens left and 1 s elapsed give min(4, 2.5) = 2.5, so the
        // request passes with 1.5 left. A negative elapsed adds nothing.
        b.tokens = std::min(FBurst, b.tokens + std::max(0.0, elapsed) * FRate);
        b.last = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

bool ConcurrencyLimit::Enter(const std::string& client) {
    if (FLimit <= 0) return true;
    std::lock_guard lock(FMutex);
    int& n = FUnderWay[client];
    if (n >= FLimit) return false;
    ++n;
    return true;
}

void ConcurrencyLimit::Leave(const std::string& client) {
    if (FLimit <= 0) return;
    std::lock_guard lock(FMutex);
    auto it = FUnderWay.find(client);
    if (it != FUnderWay.end() && --it->second <= 0) FUnderWay.erase(it);
}
