#pragma once

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>

// Base of the log sinks. Every sink writes the same line: the local time
// stamp, the level tag and the text. Lines are written one at a time.
class AbstractLog {
public:
    // Longest text of one line; longer text is cut.
    static constexpr size_t maxTextLength = 1022;

    AbstractLog() = default;
    AbstractLog(const AbstractLog&) = delete;
    AbstractLog& operator=(const AbstractLog&) = delete;
    virtual ~AbstractLog() = default;

    // Formats the text (before taking the lock), then writes the line under
    // the sink's lock.
    virtual void vlog(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    // Writes the current local time stamp and the level tag.
    virtual void writePrefix(int level, std::ostream& out) const;

    // "2024-03-05 07:08:09.045 [warning] ": the prefix for a given local time.
    static std::string formatPrefix(int level, const std::tm& localTime, int milliseconds);
    // "[error] ", "[warning] ", "[info] ", or nothing for any other level.
    static const char* levelTag(int level);

protected:
    // Writes one line; called with the sink's lock held.
    virtual void write(int level, const std::string& text) = 0;

private:
    std::mutex m_mutex;
};
