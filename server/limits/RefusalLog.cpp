#include "server/limits/RefusalLog.h"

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
    // A kept address is counted before the sweep, so that one whose interval
    // is over gets one line with everything untold, not two; a new one after
    // it, which may make room.
    const bool kept = m_entries.count(address) != 0;
    if (kept)
        countAddress(address, cause, now, lines);
    sweep(now, lines);
    if (!kept)
        countAddress(address, cause, now, lines);
    return lines;
}

void RefusalLog::countAddress(uint32_t address, Cause cause, Clock::time_point now, std::vector<Line>& lines)
{
    auto kept = m_entries.find(address);
    if (kept == m_entries.end()) {
        if (m_entries.size() >= m_ceiling) {
            countOthers(1, cause, now, lines);
            return;
        }
        // A new address's line is due at once.
        kept = m_entries.emplace(address, Entry{now - m_interval, 0, cause}).first;
    }
    Entry& entry = kept->second;
    ++entry.untold;
    entry.cause = cause;
    if (now - entry.lastLine < m_interval)
        return;
    if (!takeLine(now)) {
        countOthers(entry.untold, cause, now, lines);
        m_entries.erase(kept);
        return;
    }
    lines.push_back(told(address, false, entry, now));
}

void RefusalLog::countOthers(uint64_t refusals, Cause cause, Clock::time_point now, std::vector<Line>& lines)
{
    if (!m_othersKept) {
        m_othersKept = true;
        m_others = Entry{now - m_interval, 0, cause};
    }
    m_others.untold += refusals;
    m_others.cause = cause;
    if (now - m_others.lastLine < m_interval)
        return;
    lines.push_back(told(0, true, m_others, now));
}

RefusalLog::Line RefusalLog::told(uint32_t address, bool otherAddresses, Entry& entry, Clock::time_point now)
{
    const Line line{address, otherAddresses, entry.untold, entry.cause};
    entry.untold = 0;
    entry.lastLine = now;
    return line;
}

bool RefusalLog::takeLine(Clock::time_point now)
{
    if (now - m_linesStart >= m_interval) {
        m_linesStart = now;
        m_lines = 0;
    }
    if (m_lines >= linesPerInterval)
        return false;
    ++m_lines;
    return true;
}

size_t RefusalLog::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size() + (m_othersKept ? 1 : 0);
}

std::vector<RefusalLog::Line> RefusalLog::due(Clock::time_point now)
{
    std::vector<Line> lines;
    std::lock_guard<std::mutex> lock(m_mutex);
    tellDue(now, lines);
    return lines;
}

void RefusalLog::sweep(Clock::time_point now, std::vector<Line>& lines)
{
    if (now - m_lastSweep < sweepInterval)
        return;
    tellDue(now, lines);
}

void RefusalLog::tellDue(Clock::time_point now, std::vector<Line>& lines)
{
    m_lastSweep = now;
    const auto due = [&](const Entry& entry) { return now - entry.lastLine >= m_interval; };
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (!due(entry->second)) {
            ++entry;
            continue;
        }
        Entry& last = entry->second;
        if (last.untold != 0 && takeLine(now)) {
            // Told: the address's next line is an interval away again.
            lines.push_back(told(entry->first, false, last, now));
            ++entry;
            continue;
        }
        if (last.untold != 0)
            countOthers(last.untold, last.cause, now, lines);
        entry = m_entries.erase(entry);
    }
    // The others stay kept while they were refused: their next line comes
    // an interval after this one, however many of them are refused now.
    if (m_othersKept && due(m_others)) {
        if (m_others.untold == 0) {
            m_othersKept = false;
            return;
        }
        lines.push_back(told(0, true, m_others, now));
    }
}
