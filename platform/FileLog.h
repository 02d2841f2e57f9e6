#pragma once

#include <fstream>
#include <string>

#include "platform/AbstractLog.h"

// Appends log lines to a file, each flushed before logPrintf returns.
class FileLog : public AbstractLog {
public:
    // An empty name means ~/zolma/zolma.log. The file's folder is created
    // with its parents; throws std::runtime_error "Failed to get user's
    // profile folder", "Failed to create directory" or "Couldn't open log file".
    explicit FileLog(const std::string& fileName = std::string());

    const std::string& fileName() const { return m_fileName; }

protected:
    void write(int level, const std::string& text) override;

private:
    std::string m_fileName;
    std::ofstream m_file;
};
