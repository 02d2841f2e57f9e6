#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/AddressCounter.h"
#include "server/AddressRateLimiter.h"
#include "server/CapDecision.h"
#include "server/LimitFigures.h"
#include "server/ReceiveAccounts.h"
#include "server/RefusalLog.h"
#include "workers/SessionAllowance.h"

class ReceiveAccount;
class ZOLMAConfig;

// What peers can make the server hold, for each peer address and for all of
// them together: connections, sessions, failed attaches, discovery answers
// and the bytes of messages still being received. It counts, refuses, ends
// the connection that holds the largest incomplete message when a receive
// budget is reached, and writes the log lines for all of it: a refusal of an
// address at once, then at most one line an interval for that address with
// the refusals since.
//
// Shared by the server's loop thread (connections) and the clients' threads
// (the rest); each count takes a lock of its own.
class PeerLimits {
public:
    using Clock = std::chrono::steady_clock;

    explicit PeerLimits(const LimitFigures& figures);
    PeerLimits(const PeerLimits&) = delete;
    PeerLimits& operator=(const PeerLimits&) = delete;

    // The figures of a server on this machine: the whole server's receive
    // budget at most a quarter of the physical memory, the test variable's
    // figures, and no more connections than the soft descriptor limit
    // leaves room for beside the sessions and the configured listeners
    // (logged when it is fewer). std::invalid_argument for a bad test
    // variable.
    static LimitFigures serverFigures(const ZOLMAConfig& configuration);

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

    // For ReceiveAccount: whether the account may hold the bytes more, after
    // ending the accounts that stood in the way; false when it is the one
    // to end.
    bool reserveReceive(ReceiveAccount& account, uint64_t bytes);
    void releaseReceive(ReceiveAccount& account, uint64_t bytes);

private:
    // How a kind of refusal is told: "Too many <what> from <address> (<cap>):
    // <n> <outcome>", the caps as "<n><unit> per address" and "<n><unit> in
    // all".
    struct RefusalText {
        const char* what;
        const char* unit = "";
        const char* outcome = "refused";
    };

    // Counts the refusal and writes the lines due.
    static void refuse(RefusalLog& refusals, uint32_t address, CapDecision cap, Clock::time_point now,
                       const RefusalText& text, double perPeer, double total);

    const LimitFigures m_figures;
    AddressCounter m_connections;
    RefusalLog m_connectionRefusals;
    AddressCounter m_sessions;
    RefusalLog m_sessionRefusals;
    AddressRateLimiter m_failedAttaches;
    RefusalLog m_attachRefusals;
    AddressRateLimiter m_discoveryAnswers;
    RefusalLog m_discoveryRefusals;
    // Under address 0, which no peer has.
    RefusalLog m_resets;
    ReceiveAccounts m_receive;
};
