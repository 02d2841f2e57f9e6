#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace soak {

// What the attackers met, shared by their threads: counts of outcomes, and
// the most that one source address got the server to hold at once.
class AttackTally {
public:
    enum Count {
        ConnectionsRefused,    // ended by the server before its first answer
        ConnectionsUnanswered, // neither answered nor ended in time
        IdleEnded,             // an answered idle connection ended later
        MessagesEnded,         // a connection ended while its message was incomplete
        SessionsMade,
        SessionsRefused,       // 0x107: "Too many sessions"
        AttachesRefused,       // 0x106: "Too many failed attaches"
        Lookups,               // 0x106 of a guessed id looked up: "Unknown session id"
        GuessesHit,            // 0x106 of a guessed id that exists
        OtherAnswers,          // anything else an attacker met
        RequestsUnread,        // request 0s sent in batches whose replies are never read
        PipelinesEnded,        // a connection of such request 0s ended by the server
        WatchersEnded,         // a device-list client that never reads, ended by the server
        OpenCloseCycles,       // an instrument opened and closed again at once
        OpenCloseMisses,       // such an open refused or a reply missing
        ScopesBusy,            // an attacker's oscilloscope was in use: it tries again later
        StreamsStarted,        // a stream that is never read
        StreamsStopped,        // 0x40F of such a stream, read when it is given up
        FetchesSent,           // 0x40D for the largest record, never read
        FetchesServed,         // its reply, read when it is given up
        FetchesRefused,        // 0x40D answered status 1
        PartialsEnded,         // a message of 4-32 MiB ended by the server
        PartialsDropped,       // such a message given up by its sender for a new connection
        ObjectIOAsked,         // 0x301 with the largest capacity
        ObjectIOServed,        // its reply
        ObjectIORefused,       // 0x301 answered status 1 (no room for its capacity)
        ObjectIOBusy,          // an instrument that the 0x301 attacker found in use
        ObjectIOEnded,         // a connection of the 0x301 attacker ended by the server
        kCounts
    };
    enum Held {
        Connections,       // answered connections of one address
        Sessions,          // live sessions made by one address
        IncompleteSeconds, // seconds an incomplete message was kept without 64 KiB more
        kHelds
    };

    struct Peak {
        long value = 0;
        uint32_t address = 0;
    };

    void add(Count count, long amount = 1) { counts_[count] += amount; }
    long count(Count count) const { return counts_[count]; }
    // What the address holds now, for its peak.
    void held(Held what, uint32_t address, long value);
    Peak peak(Held what) const;
    // An attacker's failure that is neither a refusal nor an end: counted as
    // OtherAnswers, its text kept for the summary (the first few).
    void other(const std::string& what);

    void print() const;

private:
    std::array<std::atomic<long>, kCounts> counts_{};
    mutable std::mutex mutex_;
    std::array<Peak, kHelds> peaks_{};
    std::vector<std::string> others_;
};

} // namespace soak
