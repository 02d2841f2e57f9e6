/*
 * Counts outcomes by text in two tables and keeps the longest wait, for many threads at once. The
 * mutex guards the tables and the worst wait with its request, which must change together; the
 * plain counters are atomic, so their getters take no lock.
 */
#include "bench/soak/SoakTally.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace soak {

namespace {

// Texts are the soak's own, but a server's error text ends up in some; the
// tables stay small whatever comes.
constexpr size_t kMostTexts = 200;

void printTable(const char* title, const std::map<std::string, long>& table)
{
    std::vector<std::pair<std::string, long>> rows(table.begin(), table.end());
    // Rows with equal counts come in no fixed order, as std::sort is not stable.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("%s:%s\n", title, rows.empty() ? " none" : "");
    for (const auto& [what, count] : rows)
        std::printf("  %8ld  %s\n", count, what.c_str());
}

} // namespace

void SoakTally::add(std::map<std::string, long>& table, const std::string& what)
{
    auto place = table.find(what);
    // With 200 texts present, a new one is counted under "(other texts)", so a table ends at 201
    // rows; texts already known keep their own count.
    if (place == table.end() && table.size() >= kMostTexts)
        place = table.try_emplace("(other texts)", 0).first;
    else if (place == table.end())
        place = table.emplace(what, 0).first;
    ++place->second;
}

void SoakTally::expected(const std::string& what)
{
    std::lock_guard lock(mutex_);
    add(expected_, what);
}

void SoakTally::unexpected(const std::string& what, const std::string& detail)
{
    ++unexpectedCount_;
    std::lock_guard lock(mutex_);
    // Must come before add(), which would make the text known and suppress its first detail. After
    // 20 different texts no more details are printed.
    if (unexpected_.count(what) == 0 && unexpected_.size() < 20)
        std::printf("unexpected: %s%s%s\n", what.c_str(), detail.empty() ? "" : ", ", detail.c_str());
    add(unexpected_, what);
}

void SoakTally::waited(const std::string& request, std::chrono::microseconds wait)
{
    if (wait > waitLimit_)
        ++waitsOverLimit_;
    std::lock_guard lock(mutex_);
    if (wait > worstWait_) {
        worstWait_ = wait;
        worstRequest_ = request;
    }
}

std::string SoakTally::worstWait() const
{
    std::lock_guard lock(mutex_);
    // Whole milliseconds, rounded down: 412999 microseconds give "412 ms".
    return std::to_string(worstWait_.count() / 1000) + " ms" + (worstRequest_.empty() ? "" : " (" + worstRequest_ + ")");
}

void SoakTally::print() const
{
    std::lock_guard lock(mutex_);
    printTable("expected outcomes", expected_);
    printTable("unexpected", unexpected_);
}

} // namespace soak
