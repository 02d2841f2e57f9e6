/*
 * Thins refusals out to a few log lines, which are returned for the caller to write. A refusal is
 * counted into its address's entry or, when no new entry may be made, into the one shared by the
 * others. No timer runs: untold refusals wait for a later call to refused, whose count or sweep
 * hands them out.
 */
#include "server/RefusalLog.h"

namespace {

constexpr std::chrono::seconds sweepInterval{1};

} // namespace

RefusalLog::RefusalLog(Clock::duration interval, size_t ceiling)
    : m_interval(interval)
    , m_ceiling(ceiling)
{
}

std::vector<RefusalLog::Line> RefusalLog::refused(uint32_t address, Cause cause, Clock::time_point now)
{
    std::vector<Line> lines;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the sweep, so that an address whose interval is over
    // gets one line with everything untold, not two.
    const auto kept = m_entries.find(address);
    const bool known = kept != m_entries.end();
    if (known)
        count(kept->second, false, address, false, cause, now, lines);
    sweep(now, lines);
    if (known)
        return lines;
    // The sweep above may have freed places. The ceiling is tested first, so a full map does not
    // spend a first line on an address it cannot keep.
    if (m_entries.size() < m_ceiling && takeFirstLine(now))
        count(m_entries[address], true, address, false, cause, now, lines);
    else
        countOther(cause, now, lines);
    return lines;
}

bool RefusalLog::takeFirstLine(Clock::time_point now)
{
    // The interval starts at the first call after the last one ran out, and the eleventh first
    // line within it is denied.
    if (now - m_firstLinesStart >= m_interval) {
        m_firstLinesStart = now;
        m_firstLines = 0;
    }
    if (m_firstLines >= firstLinesPerInterval)
        return false;
    ++m_firstLines;
    return true;
}

void RefusalLog::countOther(Cause cause, Clock::time_point now, std::vector<Line>& lines)
{
    if (m_othersKept) {
        count(m_others, false, 0, true, cause, now, lines);
        return;
    }
    m_othersKept = true;
    if (takeFirstLine(now)) {
        count(m_others, true, 0, true, cause, now, lines);
        return;
    }
    // No first line is left for this interval: the others are told an
    // interval from now.
    m_others.untold = 1;
    m_others.cause = cause;
    // No line was written, but the time is set as if one had been, which starts the wait.
    m_others.lastLine = now;
}

size_t RefusalLog::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size() + (m_othersKept ? 1 : 0);
}

void RefusalLog::count(Entry& entry, bool fresh, uint32_t address, bool others, Cause cause, Clock::time_point now,
                       std::vector<Line>& lines) const
{
    ++entry.untold;
    entry.cause = cause;
    // A fresh entry skips the test because its lastLine is the clock's epoch, which may be less
    // than an interval ago. With an interval of 60 seconds, refusals at 0, 10, 20 and 70 give a
    // line of 1 at 0 and, unless a sweep comes between, one of 3 at 70.
    if (!fresh && now - entry.lastLine < m_interval)
        return;
    lines.push_back({address, others, entry.untold, cause});
    entry.untold = 0;
    entry.lastLine = now;
}

void RefusalLog::sweep(Clock::time_point now, std::vector<Line>& lines)
{
    // Each sweep walks the whole map under the lock, so a burst of refusals must not repeat it.
    if (now - m_lastSweep < sweepInterval)
        return;
    m_lastSweep = now;
    const auto due = [&](const Entry& entry) { return now - entry.lastLine >= m_interval; };
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (!due(entry->second)) {
            ++entry;
            continue;
        }
        if (entry->second.untold != 0)
            lines.push_back({entry->first, false, entry->second.untold, entry->second.cause});
        entry = m_entries.erase(entry);
    }
    if (m_othersKept && due(m_others)) {
        if (m_others.untold != 0)
            lines.push_back({0, true, m_others.untold, m_others.cause});
        m_others = Entry{};
        m_othersKept = false;
    }
}
