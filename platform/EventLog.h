#pragma once

#include <string>

#include "platform/AbstractLog.h"

// Reports log lines to the system log under the identity "zolma" (facility
// daemon); journald collects them when the server runs as a service.
class EventLog : public AbstractLog {
public:
    EventLog();
    ~EventLog() override;

    // The syslog priority of a level: 1 LOG_ERR, 2 LOG_WARNING, 3 LOG_INFO,
    // -1 for levels 0 and -1 (not reported), LOG_NOTICE for any other.
    static int priority(int level);

protected:
    void write(int level, const std::string& text) override;
    // Hands one whole line to the system log.
    virtual void report(int priority, const std::string& line);
};
