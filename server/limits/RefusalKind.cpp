/*
 * Counts refusals in a log that picks the lines due, then writes them on the calling thread after
 * the log's lock is released.
 */
#include "server/limits/RefusalKind.h"

#include <utility>

RefusalKind::RefusalKind(Clock::duration interval, TellCount tellCount)
    : m_log(interval)
    , m_tellCount(std::move(tellCount))
{
}

void RefusalKind::refused(uint32_t address, RefusalLog::Cause cause, Clock::time_point now, const TellNamed& named)
{
    for (const Line& line : m_log.refused(address, cause, now)) {
        // A sweep can bring up other addresses' lines too.
        if (named && !line.otherAddresses && line.address == address)
            named(line);
        else
            m_tellCount(line);
    }
}

void RefusalKind::tellDue(Clock::time_point now)
{
    for (const Line& line : m_log.due(now))
        m_tellCount(line);
}
