#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

// When the refusals of a peer address are worth a log line: the first one at
// once, then at most one line an interval for that address, with the
// refusals since its last line. Refusals that no line has told are told
// once an interval has passed since the last line, by the next refusal or by
// due(), which its owner calls often (a timer), so that a burst followed by
// quiet is told in full within about an interval. An address is kept until
// an interval has passed since its last line with nothing untold; its next
// refusal is then a first again. The lines of all addresses together are
// bounded too: at most linesPerInterval within an interval. An address whose
// line is due beyond that, or that is new beyond the ceiling, is counted
// with the other addresses, as if they were one more, whose line comes at
// most once an interval; so many addresses, each refused once or for ever,
// cannot fill the log.
//
// Shared by the threads that refuse, so every operation takes the lock.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t defaultCeiling = 1024;
    static constexpr unsigned linesPerInterval = 10;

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
    // The lines due now without a further refusal: of the addresses, and
    // the others, whose interval since their last line has passed with
    // refusals untold.
    std::vector<Line> due(Clock::time_point now = Clock::now());
    // Addresses kept, the others' count among them.
    size_t size() const;

private:
    struct Entry {
        Clock::time_point lastLine;
        uint64_t untold = 0;
        Cause cause = 0;
    };

    // Counts into the address's entry, which it makes when there is room: a
    // line when one is due and may be written, else the address goes over to
    // the others.
    void countAddress(uint32_t address, Cause cause, Clock::time_point now, std::vector<Line>& lines);
    // Counts refusals into the others' entry; their line when one is due.
    void countOthers(uint64_t refusals, Cause cause, Clock::time_point now, std::vector<Line>& lines);
    // At most once a second: tellDue.
    void sweep(Clock::time_point now, std::vector<Line>& lines);
    // Tells what the addresses whose interval has passed have untold, drops
    // those with nothing untold, and tells the others' untold when theirs has.
    void tellDue(Clock::time_point now, std::vector<Line>& lines);
    // The line of what the entry has untold, which counts as told now.
    static Line told(uint32_t address, bool otherAddresses, Entry& entry, Clock::time_point now);
    // Whether an address's line may be written now, counting it when it may.
    bool takeLine(Clock::time_point now);

    const Clock::duration m_interval;
    const size_t m_ceiling;
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, Entry> m_entries;
    // The addresses beyond the ceiling, while one of them was refused within
    // the interval.
    bool m_othersKept = false;
    Entry m_others;
    Clock::time_point m_lastSweep{};
    // The addresses' lines written since the interval that began at its start.
    Clock::time_point m_linesStart{};
    unsigned m_lines = 0;
};
