/*
 * Turns a printf-style call into one log line. vlog formats into a stack buffer and passes the
 * text to the sink's write under the mutex; a sink such as ConsoleLog calls writePrefix from there
 * to put the time stamp and level tag first.
 */
#include "platform/AbstractLog.h"

#include <cstdio>
#include <ctime>

void AbstractLog::vlog(int level, const char* format, va_list args)
{
    // One byte short of the buffer, as the line format has it: the text is
    // cut at maxTextLength characters and always terminated.
    char buffer[maxTextLength + 2];
    if (std::vsnprintf(buffer, maxTextLength + 1, format, args) < 0)
        buffer[0] = '\0';
    std::string text(buffer);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The mutex is not recursive, so a write must not log to its own sink.
    write(level, text);
}

void AbstractLog::writePrefix(int level, std::ostream& out) const
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local;
    localtime_r(&now.tv_sec, &local);
    out << formatPrefix(level, local, static_cast<int>(now.tv_nsec / 1000000));
}

std::string AbstractLog::formatPrefix(int level, const std::tm& localTime, int milliseconds)
{
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 2024-03.
    std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d ", localTime.tm_year + 1900,
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec,
                  milliseconds);
    return std::string(stamp) + levelTag(level);
}

const char* AbstractLog::levelTag(int level)
{
    switch (level) {
    case 1:
        return "[error] ";
    case 2:
        return "[warning] ";
    case 3:
        return "[info] ";
    default:
        return "";
    }
}
