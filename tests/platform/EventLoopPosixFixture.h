// The event loop's fixture: a journal of what the callbacks saw, callback
// contexts that forward to functions, and a log that counts its lines.
#pragma once

#include "platform/AbstractLog.h"
#include "platform/Connection.h"
#include "platform/Event.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the callbacks saw, in order; read by the test thread.
class Journal {
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    size_t count(const std::string& entry) const
    {
        const auto all = entries();
        return size_t(std::count(all.begin(), all.end(), entry));
    }
    size_t size() const { return entries().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// A callback context that forwards to a function, as owners forward to a member.
struct Handler {
    std::function<void(void* object)> onHandle;
    std::function<void(Connection* socket, short events)> onSocket;

    static void handle(void* context, void* object) { static_cast<Handler*>(context)->onHandle(object); }
    static void socket(void* context, Connection* socket, short events)
    {
        static_cast<Handler*>(context)->onSocket(socket, events);
    }
};

// An event handler that resets its event and notes its name.
inline Handler resetting(Journal& journal, const std::string& name)
{
    return Handler{[&journal, name](void* object) {
                       static_cast<Event*>(object)->reset();
                       journal.add(name);
                   },
                   {}};
}

class RecordingLog : public AbstractLog {
public:
    size_t lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }

protected:
    void write(int, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(text);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Each test makes its loop after its sources, so that the loop stops before
// they go away.
class EventLoopPosixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedLog = g_log;
        m_savedLevel = g_logLevel;
        g_log = &log;
        g_logLevel = LogLevelInfo;
    }
    void TearDown() override
    {
        g_log = m_savedLog;
        g_logLevel = m_savedLevel;
    }

    // Lets a loop that is wrong show it: callbacks it should not make, lines
    // it should not log.
    static void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    RecordingLog log;
    Journal journal;

private:
    AbstractLog* m_savedLog = nullptr;
    int m_savedLevel = 0;
};

} // namespace testsupport
