#include "platform/Event.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

int64_t monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the descriptor is readable or the deadline has passed: 1
// readable, 0 time-out, -1 failure. Interrupted waits go on with the time
// that is left.
int waitReadable(int fd, bool forever, int64_t deadline)
{
    for (;;) {
        const int64_t left = forever ? 0 : std::max<int64_t>(deadline - monotonicMilliseconds(), 0);
        const timespec timeout{time_t(left / 1000), long(left % 1000) * 1000000};
        pollfd entry{fd, POLLIN, 0};
        const int r = ppoll(&entry, 1, forever ? nullptr : &timeout, nullptr);
        if (r > 0)
            return (entry.revents & POLLIN) ? 1 : -1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

Event::Event(bool autoReset)
    : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_autoReset(autoReset)
{
    if (m_fd < 0)
        throw std::runtime_error("CreateEvent failed!");
}

Event::~Event()
{
    close(m_fd);
}

void Event::set()
{
    // A full counter (EAGAIN) means the event is signalled already.
    const uint64_t one = 1;
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::reset()
{
    // One read empties the counter; EAGAIN means it was not signalled.
    uint64_t count;
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

uint32_t Event::waitMilliseconds(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return infinite;
    const double milliseconds = 1000.0 * seconds;
    if (milliseconds > 4294967294.0)
        return 0xFFFFFFFE;
    return uint32_t(std::ceil(milliseconds));
}

int Event::wait(double seconds)
{
    const uint32_t milliseconds = waitMilliseconds(seconds);
    const bool forever = milliseconds == infinite;
    const int64_t deadline = monotonicMilliseconds() + milliseconds;
    for (;;) {
        const int r = waitReadable(m_fd, forever, deadline);
        if (r != 1 || !m_autoReset)
            return r;
        // An auto-reset event belongs to the one waiter that takes its signal;
        // another may have been quicker, and then the wait goes on.
        uint64_t count;
        if (read(m_fd, &count, sizeof count) == sizeof count)
            return 1;
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}
