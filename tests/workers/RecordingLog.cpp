/*
 * Collects log lines in memory and lets a test wait for one. write() appends under the mutex and
 * wakes the waiters, which search the lines again through hasLine(); lines() returns a copy, which
 * stays valid after clear().
 */
#include "tests/workers/RecordingLog.h"

#include <algorithm>

#include "platform/Log.h"
#include "tests/workers/TestDeadline.h"

RecordingLog& RecordingLog::installed()
{
    // g_log owns the sink and destroys it at exit.
    static RecordingLog* const log = [] {
        auto* sink = new RecordingLog;
        g_log = sink;
        g_logLevel = LogLevelInfo;
        return sink;
    }();
    return *log;
}

void RecordingLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

std::vector<RecordingLog::Line> RecordingLog::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool RecordingLog::waitForLine(int level, const std::string& text) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, testDeadline, [&] { return hasLine(level, text); });
}

// The caller must hold m_mutex, as waitForLine() does; it is not taken here. Level and whole text
// must be equal.
bool RecordingLog::hasLine(int level, const std::string& text) const
{
    return std::find(m_lines.begin(), m_lines.end(), Line{level, text}) != m_lines.end();
}

void RecordingLog::write(int level, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(level, text);
    m_changed.notify_all();
}
