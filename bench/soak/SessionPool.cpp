#include "bench/soak/SessionPool.h"

#include <algorithm>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// Only the sessions of 20010 fail to attach (its instrument gone), a few a
// second at the most; bursts stay below a limit of ten failed attaches.
constexpr double kAttachesPerSecond = 20;
constexpr double kBurst = 5;

} // namespace

bool SessionPool::reserve()
{
    std::lock_guard lock(mutex_);
    if (held_ >= most_)
        return false;
    ++held_;
    return true;
}

void SessionPool::cancel()
{
    std::lock_guard lock(mutex_);
    --held_;
}

void SessionPool::add(Session session)
{
    session.left = Clock::now();
    std::lock_guard lock(mutex_);
    waiting_.push_back(session);
}

std::optional<SessionPool::Session> SessionPool::take()
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    tokens_ = std::min(kBurst,
                       tokens_ + kAttachesPerSecond * std::chrono::duration<double>(now - refilled_).count());
    refilled_ = now;
    if (waiting_.empty() || tokens_ < 1 || now - waiting_.front().left < detachTime_)
        return std::nullopt;
    tokens_ -= 1;
    const Session session = waiting_.front();
    waiting_.pop_front();
    return session;
}

bool SessionPool::anyWaiting() const
{
    std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

int SessionPool::held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace soak
