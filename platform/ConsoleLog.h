#pragma once

#include "platform/AbstractLog.h"

// Writes log lines to standard output.
class ConsoleLog : public AbstractLog {
protected:
    void write(int level, const std::string& text) override;
};
