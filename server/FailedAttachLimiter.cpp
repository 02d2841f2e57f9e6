/*
 * Grants or refuses attaches from two levels of token buckets, one for each address and one for
 * all. Buckets are refilled only when they are looked at, from the time passed since their last
 * update, so no timer is needed. A take sweeps first, then checks both levels before it spends
 * from either; a release puts the tokens back, never above the burst.
 */
#include "server/FailedAttachLimiter.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::chrono::seconds sweepInterval{1};

} // namespace

FailedAttachLimiter::FailedAttachLimiter(double perPeer, double total)
    : m_perPeer(perPeer)
    , m_total(total)
    , m_all{total, Clock::time_point{}}
{
}

CapDecision FailedAttachLimiter::take(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    sweep(now);
    const auto kept = m_buckets.find(address);
    if (kept != m_buckets.end()) {
        refill(kept->second, m_perPeer, now);
        if (kept->second.tokens < 1.0)
            return CapDecision::PeerCapReached;
    }
    // Nothing has been spent yet, so a refusal at either level costs no token.
    refill(m_all, m_total, now);
    if (m_all.tokens < 1.0)
        return CapDecision::AllCapReached;
    m_all.tokens -= 1.0;
    if (kept != m_buckets.end())
        kept->second.tokens -= 1.0;
    else
        m_buckets.emplace(address, Bucket{m_perPeer - 1.0, now});
    return CapDecision::Granted;
}

void FailedAttachLimiter::release(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refill(m_all, m_total, now);
    m_all.tokens = std::min(m_total, m_all.tokens + 1.0);
    const auto kept = m_buckets.find(address);
    // No bucket means it was full when swept, so there is nothing to add.
    if (kept == m_buckets.end())
        return;
    refill(kept->second, m_perPeer, now);
    kept->second.tokens = std::min(m_perPeer, kept->second.tokens + 1.0);
}

size_t FailedAttachLimiter::addresses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets.size();
}

void FailedAttachLimiter::refill(Bucket& bucket, double rate, Clock::time_point now)
{
    // A caller reads the clock before it gets the lock, so now may lie behind the last update;
    // such a time adds nothing. At a rate of 5, a bucket with 2 tokens holds 4 after 0.4 seconds.
    if (now > bucket.updated) {
        const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
        bucket.tokens = std::min(rate, bucket.tokens + seconds * rate);
        bucket.updated = now;
    }
}

void FailedAttachLimiter::sweep(Clock::time_point now)
{
    if (now - m_lastSweep < sweepInterval)
        return;
    m_lastSweep = now;
    for (auto entry = m_buckets.begin(); entry != m_buckets.end();) {
        refill(entry->second, m_perPeer, now);
        entry = entry->second.tokens >= m_perPeer ? m_buckets.erase(entry) : std::next(entry);
    }
}
