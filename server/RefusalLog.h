#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

// When the refusals of a peer address are worth a log line: the first one at
// once, then at most one line an interval for that address, with the
// refusals since its last line. An address is kept only until an interval
// has passed since its last line; refusals that no line has told by then are
// told as it goes. Beyond the ceiling, refusals of addresses not yet kept are
// counted together, as if they were one more address; so are those of new
// addresses once firstLinesPerInterval first lines have been written within
// an interval, so that many addresses refused once each cannot fill the log.
// Their first line then waits an interval.
//
// Shared by the threads that refuse, so every operation takes the lock.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t defaultCeiling = 1024;
    static constexpr unsigned firstLinesPerInterval = 10;

    // What a refusal was for (a cap, say), as the caller numbers them.
    using Cause = int;

    struct Line {
        uint32_t address;
        // The refusals of the addresses beyond the ceiling; address is 0.
        bool otherAddresses;
        // Since the last line for the address, this one included.
        uint64_t refusals;
        // Of the last of them.
        Cause cause;
    };

    explicit RefusalLog(Clock::duration interval, size_t ceiling = defaultCeiling);

    // Counts a refusal of the address: the lines due now (none, usually).
    std::vector<Line> refused(uint32_t address, Cause cause, Clock::time_point now = Clock::now());
    // Addresses kept, the others' count among them.
    size_t size() const;

private:
    struct Entry {
        Clock::time_point lastLine;
        uint64_t untold = 0;
        Cause cause = 0;
    };

    // Counts into the entry; a line when one is due.
    void count(Entry& entry, bool fresh, uint32_t address, bool others, Cause cause, Clock::time_point now,
               std::vector<Line>& lines) const;
    // At most once a second: drops the addresses whose interval has passed.
    void sweep(Clock::time_point now, std::vector<Line>& lines);
    // Whether a first line may be written now, counting it when it may.
    bool takeFirstLine(Clock::time_point now);
    // Counts a refusal of an address not kept into the others' entry.
    void countOther(Cause cause, Clock::time_point now, std::vector<Line>& lines);

    const Clock::duration m_interval;
    const size_t m_ceiling;
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, Entry> m_entries;
    // The addresses beyond the ceiling, while one of them was refused within
    // the interval.
    bool m_othersKept = false;
    Entry m_others;
    Clock::time_point m_lastSweep{};
    // The first lines written since the interval that began at its start.
    Clock::time_point m_firstLinesStart{};
    unsigned m_firstLines = 0;
};
