/*
 * Grants and takes back tokens from three kinds of bucket: one for each address, the server's and
 * the reserve. take() draws on the address's bucket and one of the other two, and release() or
 * kept() later settles what it granted. Buckets are brought up to date only when touched, from the
 * time passed since, so no timer is needed.
 */
#include "server/limits/AddressRateLimiter.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::chrono::seconds sweepInterval{1};
// How long an address that failed stays away from the reserve.
constexpr std::chrono::seconds reserveAfterFailure{1};

} // namespace

AddressRateLimiter::AddressRateLimiter(double perPeer, double total, double reserve)
    : m_perPeer(perPeer)
    , m_total(total)
    , m_reserveRate(reserve)
    , m_all{total, Clock::time_point{}}
    , m_reserve{reserve, Clock::time_point{}}
{
}

CapDecision AddressRateLimiter::take(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Comes before the lookup, since a sweep may erase the very entry the iterator would point to.
    sweep(now);
    auto kept = m_buckets.find(address);
    if (kept != m_buckets.end()) {
        refill(kept->second, m_perPeer, now);
        if (kept->second.tokens < 1.0)
            return CapDecision::PeerCapReached;
    }
    refill(m_all, m_total, now);
    refill(m_reserve, m_reserveRate, now);
    const bool fromServer = m_all.tokens >= 1.0;
    // The reserve is tried only when the server's bucket is short of a whole token. An address
    // without a bucket counts as full and without a recent failure, so it qualifies.
    const bool fromReserve = !fromServer && m_reserve.tokens >= 1.0
                          && (kept == m_buckets.end() || mayUseReserve(kept->second, now));
    if (!fromServer && !fromReserve) {
        // Refused, it failed as well; kept only where there is a reserve to
        // keep it from.
        if (m_reserveRate > 0)
            m_buckets.try_emplace(address, Bucket{m_perPeer, now}).first->second.lastFailure = now;
        return CapDecision::AllCapReached;
    }
    (fromServer ? m_all : m_reserve).tokens -= 1.0;
    if (kept == m_buckets.end())
        kept = m_buckets.emplace(address, Bucket{m_perPeer, now}).first;
    kept->second.tokens -= 1.0;
    kept->second.fromReserve += fromReserve ? 1 : 0;
    return CapDecision::Granted;
}

void AddressRateLimiter::release(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = m_buckets.find(address);
    // The address's count decides where the token goes. With takes from both outstanding, the
    // reserve is repaid first. A missing bucket was swept, which happens only with no reserve
    // token outstanding, so that token was the server's.
    const bool toReserve = kept != m_buckets.end() && kept->second.fromReserve != 0;
    if (toReserve)
        giveBack(m_reserve, m_reserveRate, now);
    else
        giveBack(m_all, m_total, now);
    if (kept == m_buckets.end())
        return;
    kept->second.fromReserve -= toReserve ? 1 : 0;
    giveBack(kept->second, m_perPeer, now);
}

void AddressRateLimiter::kept(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A lookup that outlasted a sweep finds its address dropped as full.
    Bucket& bucket = m_buckets.try_emplace(address, Bucket{m_perPeer, now}).first->second;
    // No token moves here; clearing the reserve count below only ends the debt, so that a sweep
    // can drop the bucket later.
    bucket.lastFailure = now;
    if (bucket.fromReserve != 0)
        --bucket.fromReserve;
}

size_t AddressRateLimiter::addresses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets.size();
}

void AddressRateLimiter::refill(Bucket& bucket, double rate, Clock::time_point now)
{
    // Callers read the clock before they get the lock, so now may lie before the last update; such
    // a call adds nothing and doesn't turn the time back. At a rate of 10, a quarter of a second
    // adds 2.5 tokens, up to 10.
    if (now > bucket.updated) {
        const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
        bucket.tokens = std::min(rate, bucket.tokens + seconds * rate);
        bucket.updated = now;
    }
}

void AddressRateLimiter::giveBack(Bucket& bucket, double rate, Clock::time_point now)
{
    refill(bucket, rate, now);
    bucket.tokens = std::min(rate, bucket.tokens + 1.0);
}

bool AddressRateLimiter::mayUseReserve(const Bucket& bucket, Clock::time_point now) const
{
    return bucket.tokens >= m_perPeer && now - bucket.lastFailure >= reserveAfterFailure;
}

void AddressRateLimiter::sweep(Clock::time_point now)
{
    if (now - m_lastSweep < sweepInterval)
        return;
    m_lastSweep = now;
    for (auto entry = m_buckets.begin(); entry != m_buckets.end();) {
        // Without this refill an address not seen for a while would still show its old token count
        // and never be dropped.
        refill(entry->second, m_perPeer, now);
        const bool idle = mayUseReserve(entry->second, now) && entry->second.fromReserve == 0;
        entry = idle ? m_buckets.erase(entry) : std::next(entry);
    }
}
