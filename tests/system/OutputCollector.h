#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace systest {

// Reads a child's output from a pipe on a thread of its own until the end of
// the stream, keeping the whole text and its complete lines, and lets a test
// wait for a line.
class OutputCollector {
public:
    // Takes ownership of the read end of a pipe.
    explicit OutputCollector(int fd);
    ~OutputCollector();
    OutputCollector(const OutputCollector&) = delete;
    OutputCollector& operator=(const OutputCollector&) = delete;

    using LineTest = std::function<bool(const std::string&)>;

    // The index of the first line at or after `from` that passes the test,
    // waiting for it until the deadline; nothing when it did not come.
    std::optional<size_t> waitForLine(const LineTest& test, std::chrono::milliseconds deadline, size_t from = 0) const;
    // Waits until the writer closed the pipe.
    bool waitForEnd(std::chrono::milliseconds deadline) const;
    std::vector<std::string> lines() const;
    std::string text() const;

private:
    void run();

    int fd_;
    int wake_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string text_;
    std::vector<std::string> lines_;
    size_t lineStart_ = 0;
    bool ended_ = false;
    std::thread thread_;
};

} // namespace systest
