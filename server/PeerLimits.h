#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/AddressCounter.h"
#include "server/CapDecision.h"
#include "server/FailedAttachLimiter.h"
#include "server/LimitFigures.h"
#include "server/ReceiveAccounts.h"
#include "server/RefusalLog.h"
#include "workers/SessionAllowance.h"

class ReceiveAccount;
class ZOLMAConfig;

// What peers can make the server hold, for each peer address and for all of
// them together: connections, sessions, failed attaches and the bytes of
// messages still being received. It counts, refuses, ends the connection that
// holds the largest incomplete message when a receive budget is reached, and
// writes the log lines for all of it: a refusal of an address at once, then
// at most one line an interval for that address with the refusals since.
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
    // leaves room for beside the sessions and the configured listeners, nor
    // than the task limit (the system's or the test variable's) leaves room
    // for beside the sessions' and the server's threads (each logged when it
    // is fewer). std::invalid_argument for a bad test variable.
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

    // A connection from the address closed because no thread or descriptor
    // could be had for it: counted, and logged as the refusals are.
    void refuseUnserved(uint32_t address, Clock::time_point now = Clock::now());

    // For ReceiveAccount: whether the account may hold the bytes more, after
    // ending the accounts that stood in the way; false when it is the one
    // to end.
    bool reserveReceive(ReceiveAccount& account, uint64_t bytes);
    void releaseReceive(ReceiveAccount& account, uint64_t bytes);

private:
    // Lowers the connection cap to the room that a limit leaves, with the
    // line that says so, when it is fewer.
    static void lowerConnections(LimitFigures& figures, const char* limit, uint64_t value, uint32_t room);
    // Counts the refusal and writes the lines due: "Too many <what> from
    // <address> (<cap>): <n> refused". The caps are told as "<n><unit> per
    // address" and "<n><unit> in all".
    static void refuse(RefusalLog& refusals, uint32_t address, CapDecision cap, Clock::time_point now,
                       const char* what, double perPeer, double total, const char* unit = "");

    const LimitFigures m_figures;
    AddressCounter m_connections;
    RefusalLog m_connectionRefusals;
    AddressCounter m_sessions;
    RefusalLog m_sessionRefusals;
    FailedAttachLimiter m_failedAttaches;
    RefusalLog m_attachRefusals;
    RefusalLog m_unservedRefusals;
    ReceiveAccounts m_receive;
};
