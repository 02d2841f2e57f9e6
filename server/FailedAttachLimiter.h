#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "server/AddressHold.h"
#include "server/CapDecision.h"

// Bounds how fast attaches may fail, for each peer address and for all peers
// together. A session id is all it takes to take a worker over, so guessing
// is held to two token buckets: an attach takes a token of its address's
// bucket and one of the server's before the id is looked up, and gives both
// back when the id was known. Tokens come back at a steady rate up to a burst
// of as many as come back in a second. Without a token an attach is refused
// unlooked-at.
//
// Shared by the clients' loop threads, so every operation takes the lock.
class FailedAttachLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Tokens a second (and bursts) for each address and for all together.
    FailedAttachLimiter(double perPeer, double total);

    double perPeer() const { return m_perPeer; }
    double total() const { return m_total; }

    // Takes a token of the address and one of the server when both have one;
    // refused by the address's cap when it has none left.
    CapDecision take(uint32_t address, Clock::time_point now = Clock::now());
    // Gives back what take granted: the attach did not fail.
    void release(uint32_t address, Clock::time_point now = Clock::now());
    // Addresses kept: those whose bucket is not full.
    size_t addresses() const;

private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };

    static void refill(Bucket& bucket, double rate, Clock::time_point now);
    // At most once a second: full buckets carry nothing and are dropped.
    void sweep(Clock::time_point now);

    const double m_perPeer;
    const double m_total;
    mutable std::mutex m_mutex;
    // A missing bucket is a full one.
    std::unordered_map<uint32_t, Bucket> m_buckets;
    Bucket m_all;
    Clock::time_point m_lastSweep{};
};

// The tokens one attach took before its id was looked up: they go back
// unless an unknown id spends them (keep).
using AttachToken = AddressHold<FailedAttachLimiter>;
