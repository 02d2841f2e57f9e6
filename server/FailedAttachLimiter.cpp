#include "server/FailedAttachLimiter.h"

#include <algorithm>

namespace {

// The table is swept of full buckets once it holds more peers than this.
constexpr size_t sweepSize = 256;

} // namespace

FailedAttachLimiter::Decision FailedAttachLimiter::check(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_buckets.contains(address))
        return Decision::Allowed;
    Bucket& bucket = refilled(address, now);
    if (bucket.tokens >= 1.0) {
        bucket.refusing = false;
        return Decision::Allowed;
    }
    const bool first = !bucket.refusing;
    bucket.refusing = true;
    return first ? Decision::RefusedFirst : Decision::Refused;
}

void FailedAttachLimiter::recordFailure(uint32_t address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buckets.size() >= sweepSize)
        dropFullBuckets(now);
    Bucket& bucket = refilled(address, now);
    bucket.tokens = std::max(bucket.tokens - 1.0, 0.0);
}

FailedAttachLimiter::Bucket& FailedAttachLimiter::refilled(uint32_t address, Clock::time_point now)
{
    const auto [entry, added] = m_buckets.try_emplace(address);
    Bucket& bucket = entry->second;
    if (!added && now > bucket.updated) {
        const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
        bucket.tokens = std::min(burst, bucket.tokens + seconds * tokensPerSecond);
    }
    bucket.updated = std::max(bucket.updated, now);
    return bucket;
}

void FailedAttachLimiter::dropFullBuckets(Clock::time_point now)
{
    std::erase_if(m_buckets, [now](const auto& entry) {
        const Bucket& bucket = entry.second;
        const double idle = std::chrono::duration<double>(now - bucket.updated).count();
        return bucket.tokens + idle * tokensPerSecond >= burst;
    });
}
