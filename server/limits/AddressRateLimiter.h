#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "server/limits/AddressHold.h"
#include "server/limits/CapDecision.h"

// Bounds how fast something may be had, for each peer address and for all
// peers together, with two token buckets: a take needs a token of its
// address's bucket and one of the server's. Tokens come back at a steady rate
// up to a burst of as many as come back in a second. Failed attaches take
// tokens before the id is looked up and give them back when it was known;
// discovery answers take them for good.
//
// Beside the server's bucket there may be a reserve: an address with every
// token of its own there and no failure in the last second (a token kept, or
// a refusal) takes from it when the server has none left, so that guessers spending the server's
// tokens do not shut out an address that only now and then needs one.
//
// Shared by the clients' loop threads, so every operation takes the lock.
class AddressRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Tokens a second (and bursts) for each address, for all together and
    // for the reserve.
    AddressRateLimiter(double perPeer, double total, double reserve = 0);

    double perPeer() const { return m_perPeer; }
    double total() const { return m_total; }

    // Takes a token of the address and one of the server (or the reserve)
    // when both have one; refused by the address's cap when it has none left.
    CapDecision take(uint32_t address, Clock::time_point now = Clock::now());
    // Gives back what take granted: the attach did not fail.
    void release(uint32_t address, Clock::time_point now = Clock::now());
    // What take granted stays taken: the address failed, and may not use the
    // reserve for a second.
    void kept(uint32_t address, Clock::time_point now = Clock::now());
    // Addresses kept: those whose bucket is not full or that failed within
    // the last second.
    size_t addresses() const;

private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
        Clock::time_point lastFailure{};
        // Tokens taken from the reserve and not yet given back or kept.
        unsigned fromReserve = 0;
    };

    static void refill(Bucket& bucket, double rate, Clock::time_point now);
    static void giveBack(Bucket& bucket, double rate, Clock::time_point now);
    // Whether an address may take from the reserve: its tokens are all
    // there and it did not fail in the last second.
    bool mayUseReserve(const Bucket& bucket, Clock::time_point now) const;
    // At most once a second: buckets that are full, did not fail in the last
    // second and owe the reserve nothing carry nothing and are dropped.
    void sweep(Clock::time_point now);

    const double m_perPeer;
    const double m_total;
    const double m_reserveRate;
    mutable std::mutex m_mutex;
    // A missing bucket is a full one.
    std::unordered_map<uint32_t, Bucket> m_buckets;
    Bucket m_all;
    Bucket m_reserve;
    Clock::time_point m_lastSweep{};
};

// The tokens one attach took before its id was looked up: they go back
// unless an unknown id spends them (keep).
using AttachToken = AddressHold<AddressRateLimiter>;
