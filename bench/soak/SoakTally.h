#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace soak {

// What the clients met, counted by a short text without ids: outcomes that a
// sound server may give (an instrument in use, one unplugged) and unexpected
// ones, which fail the run. Shared by every client thread.
class SoakTally {
public:
    // Waits longer than the limit are counted.
    explicit SoakTally(std::chrono::milliseconds waitLimit) : waitLimit_(waitLimit) {}

    void expected(const std::string& what);
    // `detail` is printed with the first of its kind only, not counted by.
    void unexpected(const std::string& what, const std::string& detail = "");
    void actionDone() { ++actions_; }
    // How long a request waited for its answer (a connection's first one
    // with its connect).
    void waited(const std::string& request, std::chrono::microseconds wait);

    long actions() const { return actions_; }
    long unexpectedCount() const { return unexpectedCount_; }
    long waitsOverLimit() const { return waitsOverLimit_; }
    // "412 ms (0x40D)"
    std::string worstWait() const;
    std::chrono::milliseconds waitLimit() const { return waitLimit_; }
    // Both tables, most frequent first within each.
    void print() const;

private:
    static void add(std::map<std::string, long>& table, const std::string& what);

    mutable std::mutex mutex_;
    std::map<std::string, long> expected_;
    std::map<std::string, long> unexpected_;
    std::atomic<long> actions_{0};
    std::atomic<long> unexpectedCount_{0};
    const std::chrono::milliseconds waitLimit_;
    std::atomic<long> waitsOverLimit_{0};
    std::chrono::microseconds worstWait_{0};
    std::string worstRequest_;
};

} // namespace soak
