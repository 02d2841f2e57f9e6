#pragma once

#include <cstdint>
#include <functional>

#include "server/limits/RefusalLog.h"

// One kind of refusal as the log tells it: the refusal log that throttles its
// lines, and the line that tells a count of them. Shared by the threads that
// refuse and the server's loop, which tells what is due; the log locks.
class RefusalKind {
public:
    using Clock = RefusalLog::Clock;
    using Line = RefusalLog::Line;
    // Writes the line of a count: of an address, or of the other addresses.
    using TellCount = std::function<void(const Line&)>;
    // Writes a line of the refused address's own, in place of its count.
    using TellNamed = std::function<void(const Line&)>;

    RefusalKind(Clock::duration interval, TellCount tellCount);

    // Counts a refusal of the address and writes the lines due: with named,
    // the line of that address by named, the others by their count.
    void refused(uint32_t address, RefusalLog::Cause cause, Clock::time_point now, const TellNamed& named = nullptr);
    // Writes the lines due without a further refusal.
    void tellDue(Clock::time_point now);

private:

    RefusalLog m_log;
    const TellCount m_tellCount;
};
