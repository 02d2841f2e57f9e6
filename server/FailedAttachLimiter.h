#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

// Bounds how fast one peer address may fail to attach a session. A session id
// is all it takes to take a worker over, so a peer that guesses ids is held
// to a token bucket: every failed attach takes a token, tokens come back at a
// steady rate up to a burst, and without a token an attach is refused before
// the id is looked up. Attaches that succeed cost nothing.
//
// Shared by the clients' loop threads, so every operation takes the lock.
class FailedAttachLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double tokensPerSecond = 10.0;
    static constexpr double burst = 10.0;

    enum class Decision {
        Allowed,
        // Refused, and the first refusal since the peer was last allowed:
        // the one worth a log line.
        RefusedFirst,
        Refused,
    };

    // Whether the peer may try an attach now.
    Decision check(uint32_t address, Clock::time_point now = Clock::now());
    // Takes a token for a failed attach.
    void recordFailure(uint32_t address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = burst;
        Clock::time_point updated;
        bool refusing = false;
    };

    // The bucket with the tokens that came back since it was last used.
    Bucket& refilled(uint32_t address, Clock::time_point now);
    // Full buckets carry nothing: they are dropped when the table grows, so
    // it holds only the peers that failed within about a second.
    void dropFullBuckets(Clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<uint32_t, Bucket> m_buckets;
};
