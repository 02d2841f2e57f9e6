#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AbstractLog.h"
#include "platform/Log.h"

// A log sink that keeps every line for the test to look at; lines come from
// any thread. Installed as the process's sink for the lifetime of the object.
class RecordingLog : public AbstractLog {
public:
    explicit RecordingLog(int level = LogLevelInfo)
    {
        g_log = this;
        g_logLevel = level;
    }
    ~RecordingLog() override { g_log = nullptr; }

    std::vector<std::pair<int, std::string>> lines() const
    {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        return m_lines;
    }

    std::vector<std::string> texts(int level) const
    {
        std::vector<std::string> result;
        for (const auto& [lineLevel, text] : lines()) {
            if (lineLevel == level)
                result.push_back(text);
        }
        return result;
    }

    bool contains(const std::string& part) const
    {
        for (const auto& [level, text] : lines()) {
            if (text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    // Waits (generously) until a line holds the text.
    bool waitFor(const std::string& part, std::chrono::seconds deadline = std::chrono::seconds(60)) const
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!contains(part)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

protected:
    void write(int level, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        m_lines.emplace_back(level, text);
    }

private:
    mutable std::mutex m_linesMutex;
    std::vector<std::pair<int, std::string>> m_lines;
};
