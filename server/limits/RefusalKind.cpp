#include "server/limits/RefusalKind.h"

#include <utility>

RefusalKind::RefusalKind(Clock::duration interval, TellCount tellCount)
    : m_log(interval)
    , m_tellCount(std::move(tellCount))
{
}

void RefusalKind::refused(uint32_t address, RefusalLog::Cause cause, Clock::time_point now, const TellNamed& named)
{
    for (const Line& line : m_log.refused(address, cause, now))
        tell(line, named);
}

void RefusalKind::tellDue(Clock::time_point now)
{
    for (const Line& line : m_log.due(now))
        tell(line, nullptr);
}

void RefusalKind::tell(const Line& line, const TellNamed& named) const
{
    if (!named || !named(line))
        m_tellCount(line);
}
