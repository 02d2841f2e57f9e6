/*
 * Sends log lines to syslog: write turns the level into a priority, drops the line if that is
 * negative, and otherwise hands prefix and text to report as one string.
 */
#include "platform/EventLog.h"

#include <sstream>
#include <syslog.h>

EventLog::EventLog()
{
    openlog("zolma", LOG_PID, LOG_DAEMON);
}

EventLog::~EventLog()
{
    closelog();
}

int EventLog::priority(int level)
{
    switch (level) {
    case -1:
    case 0:
        return -1;
    case 1:
        return LOG_ERR;
    case 2:
        return LOG_WARNING;
    case 3:
        return LOG_INFO;
    default:
        return LOG_NOTICE;
    }
}

void EventLog::write(int level, const std::string& text)
{
    int p = priority(level);
    if (p < 0)
        return;
    std::ostringstream line;
    writePrefix(level, line);
    line << text;
    report(p, line.str());
}

void EventLog::report(int priority, const std::string& line)
{
    // The fixed format keeps percent signs in the line literal.
    syslog(priority, "%s", line.c_str());
}
