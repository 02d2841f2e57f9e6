#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace soak {

// What the clients met, counted by a short text without ids: outcomes that a
// sound server may give (an instrument in use, one unplugged) and unexpected
// ones, which fail the run. Shared by every client thread.
class SoakTally {
public:
    void expected(const std::string& what);
    // `detail` is printed with the first of its kind only, not counted by.
    void unexpected(const std::string& what, const std::string& detail = "");
    void actionDone() { ++actions_; }

    long actions() const { return actions_; }
    long unexpectedCount() const { return unexpectedCount_; }
    // Both tables, most frequent first within each.
    void print() const;

private:
    static void add(std::map<std::string, long>& table, const std::string& what);

    mutable std::mutex mutex_;
    std::map<std::string, long> expected_;
    std::map<std::string, long> unexpected_;
    std::atomic<long> actions_{0};
    std::atomic<long> unexpectedCount_{0};
};

} // namespace soak
