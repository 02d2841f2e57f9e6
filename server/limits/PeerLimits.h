#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/limits/AddressCounter.h"
#include "server/limits/AddressRateLimiter.h"
#include "server/limits/CapDecision.h"
#include "server/limits/LimitFigures.h"
#include "server/limits/ConnectionAccounts.h"
#include "server/limits/RefusalKind.h"
#include "server/limits/RefusalLog.h"
#include "workers/SessionAllowance.h"

class ConnectionAccount;

// What peers can make the server hold, for each peer address and for all of
// them together: connections, sessions, failed attaches, discovery answers
// and the memory of
// each connection (its account). It counts, refuses, ends the connection that
// holds the most when a memory budget is reached, and writes the log lines
// for all of it: a refusal or an end for an address at once, then at most one
// line an interval for that address with the count since.
//
// Shared by the server's loop thread (connections) and the clients' threads
// (the rest); each count takes a lock of its own.
class PeerLimits {
public:
    using Clock = std::chrono::steady_clock;

    explicit PeerLimits(const LimitFigures& figures);
    PeerLimits(const PeerLimits&) = delete;
    PeerLimits& operator=(const PeerLimits&) = delete;

    // The figures of a server on this machine: the whole server's memory
    // budget at most a quarter of the physical memory, the test variable's
    // figures, and no more connections than the soft descriptor limit
    // leaves room for beside the sessions and the listeners (one at least), nor
    // than the task limit (the system's or the test variable's) leaves room
    // for beside the sessions' and the server's threads (each logged when it
    // is fewer). std::invalid_argument for a bad test variable.
    static LimitFigures serverFigures(size_t listeners);

    const LimitFigures& figures() const { return m_figures; }

    // A connection from the address: its admission, held until its
    // descriptors are closed, or nothing beyond a cap.
    std::optional<AddressSlot> admitConnection(uint32_t address, Clock::time_point now = Clock::now());
    // A session made by the address: its allowance, held while the session
    // lasts. std::runtime_error "Too many sessions" beyond a cap.
    std::unique_ptr<SessionAllowance> admitSession(uint32_t address, Clock::time_point now = Clock::now());
    // An attach from the address, before its id is looked up: the token that
    // an unknown id spends. std::runtime_error "Too many failed attaches"
    // when the address or the server has none left.
    AttachToken takeAttachToken(uint32_t address, Clock::time_point now = Clock::now());
    // Whether a discovery query from the address is answered; one beyond a
    // cap is counted and goes unanswered.
    bool answerDiscovery(uint32_t address, Clock::time_point now = Clock::now());
    // Counts a connection that its peer reset before it was accepted: it has
    // no address to be counted under.
    void connectionReset(Clock::time_point now = Clock::now());

    // A connection from the address closed because no thread or descriptor
    // could be had for it: counted, and logged as the refusals are.
    void refuseUnserved(uint32_t address, Clock::time_point now = Clock::now());

    // For ConnectionAccount: a grant for what the account holds, after
    // ending the accounts that stood in the way (logged) and, on the
    // connection's own thread, waiting for what ended ones free; false when
    // it is the one to end.
    bool grant(ConnectionAccount& account, bool ownThread);
    ConnectionAccounts& accounts() { return m_accounts; }
    // Writes what the connections held at most together, and the server's
    // budget, to the file that LimitFigures::reportVariable names, if any.
    void writeReport();
    // Ends an open device-list connection whose queued messages would cost
    // more than the backlog with the next event, logged as the ends for
    // memory are; false when it was not open.
    bool endForBacklog(ConnectionAccount& account, uint64_t queued, Clock::time_point now = Clock::now());

    // Writes the refusal lines that are due without a further refusal, so
    // that counts are told within about an interval of their last refusal:
    // for the server's loop, every tellInterval.
    void tellDue(Clock::time_point now = Clock::now());
    Clock::duration tellInterval() const;

private:
    // Lowers the connection cap to the room that a limit leaves, with the
    // line that says so, when it is fewer.
    static void lowerConnections(LimitFigures& figures, const char* limit, uint64_t value, uint32_t room);
    // A cap as its lines tell it: "<n><unit> per address", "<n><unit> in all".
    struct Cap {
        const char* what;
        double perPeer;
        double total;
        const char* unit;
        // What befell those it stopped.
        const char* outcome;
    };
    // The count line of a cap: "Too many <what> from <address> (<cap>): <n>
    // <outcome>", the cap per address or in all as the line's cause says.
    static RefusalKind::TellCount capCount(Cap figure);
    // A count line of the form "<before><address><middle><n><after>".
    static RefusalKind::TellCount plainCount(const char* before, const char* middle, const char* after);
    static std::string addressOf(const RefusalLog::Line& line);

    // The line of an account's end: "Client #<n> (<address>) ended: it held
    // <bytes> bytes, of the <budget> bytes allowed per address" ("in all"),
    // with " (<n> ended since the last line)" when it tells more than one.
    void tellEnd(const ConnectionAccounts::Ended& ended, Clock::time_point now);
    // " (<n> ended since the last line)" when a line tells more than one end.
    static std::string sinceLastLine(uint64_t ends);

    const LimitFigures m_figures;
    AddressCounter m_connections;
    RefusalKind m_connectionRefusals;
    AddressCounter m_sessions;
    RefusalKind m_sessionRefusals;
    AddressRateLimiter m_failedAttaches;
    RefusalKind m_attachRefusals;
    ConnectionAccounts m_accounts;
    RefusalKind m_endRefusals;
    RefusalKind m_backlogRefusals;
    RefusalKind m_unservedRefusals;
    AddressRateLimiter m_discoveryAnswers;
    RefusalKind m_discoveryRefusals;
    // Under address 0, which no peer has.
    RefusalKind m_resets;
};
