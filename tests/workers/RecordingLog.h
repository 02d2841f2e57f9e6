#ifndef ZOLMA_TESTS_WORKERS_RECORDINGLOG_H
#define ZOLMA_TESTS_WORKERS_RECORDINGLOG_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/AbstractLog.h"

// A log sink that keeps its lines, with their level, for the tests to read.
class RecordingLog : public AbstractLog {
public:
    using Line = std::pair<int, std::string>;

    // The process's sink, installed at level 3 on the first call; call it
    // before any thread that logs starts.
    static RecordingLog& installed();

    void clear();
    std::vector<Line> lines() const;
    // Waits, with a generous deadline, for a line of that level and text.
    bool waitForLine(int level, const std::string& text) const;

protected:
    void write(int level, const std::string& text) override;

private:
    bool hasLine(int level, const std::string& text) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Line> m_lines;
};

#endif
