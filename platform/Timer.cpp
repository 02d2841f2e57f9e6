#include "platform/Timer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// The due time counts 100-nanosecond units in 64 bits: about 29,000 years
// either way.
constexpr double maxSeconds = 9.2e11;

timespec toTimespec(int64_t nanoseconds)
{
    return timespec{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
}

} // namespace

Timer::Timer(double seconds)
    : m_fd(-1)
    , m_interval(1000.0 * seconds)
    , m_dueTime(0)
{
    // Converting a NaN or a time beyond the count would be undefined.
    if (!(std::fabs(seconds) < maxSeconds))
        throw std::out_of_range("Timer interval out of range");
    m_dueTime = int64_t(-(seconds * 10000000.0));
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_fd < 0)
        throw std::runtime_error("CreateWaitableTimer failed!");
}

Timer::~Timer()
{
    close(m_fd);
}

void Timer::start()
{
    startAfter(-double(m_dueTime) * 100.0);
}

void Timer::startIn(double seconds)
{
    startAfter(seconds * 1e9);
}

void Timer::startAfter(double nanoseconds)
{
    // A first expiry that is not in the future (a time of 0 or less) is due
    // at once. The period is whole milliseconds as a 32-bit count, as the
    // interval's owners expect; an interval below one millisecond has none.
    const int64_t firstNanoseconds = !(nanoseconds >= 1.0)    ? 1
                                     : nanoseconds >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                                                             : int64_t(nanoseconds);
    const int64_t periodMilliseconds = m_interval < 1.0 ? 0 : int64_t(std::min(m_interval, 2147483647.0));
    arm(firstNanoseconds, periodMilliseconds * 1000000);
}

void Timer::stop()
{
    // Re-arming a timerfd clears its signal, so a timer that has fired is
    // given a one-shot expiry that is due at once: it stays signalled until
    // the next start and fires no more.
    pollfd entry{m_fd, POLLIN, 0};
    const bool signalled = poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
    arm(signalled ? 1 : 0, 0);
}

// A first expiry of 0 disarms.
void Timer::arm(int64_t firstNanoseconds, int64_t periodNanoseconds)
{
    const itimerspec timing{toTimespec(periodNanoseconds), toTimespec(firstNanoseconds)};
    timerfd_settime(m_fd, 0, &timing, nullptr);
}
