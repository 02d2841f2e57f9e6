#pragma once

#include <ext/stdio_filebuf.h>
#include <memory>
#include <ostream>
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
    // Over a descriptor opened close-on-exec: the programs that the service
    // commands start must not inherit the log file.
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;
    std::ostream m_file{nullptr};
};
