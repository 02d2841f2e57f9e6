#pragma once

#include <cstdint>

#include "platform/ReceiveBudget.h"

class PeerLimits;

// What one connection holds of messages still being received, held against
// the budgets of its peer address and of the server (PeerLimits). When
// another connection's bytes would pass a budget and this one holds the
// largest message within it, it is ended from that other connection's
// thread: its socket is shut down, which wakes its own loop to disconnect.
//
// The account must outlive the message connection that reserves through it,
// which gives its bytes back before its socket is closed: only an account
// that holds bytes is ever shut down, so the socket is still its own then.
class ReceiveAccount : public Qorvan::ZAMP::ReceiveBudget {
public:
    ReceiveAccount(PeerLimits& limits, uint32_t peerAddress, int socket);
    ~ReceiveAccount() override;

    // The client number for the log line of its end; set once it is known,
    // before anything is received.
    void setClientNumber(uint32_t number) { m_clientNumber = number; }
    uint32_t clientNumber() const { return m_clientNumber; }
    uint32_t peerAddress() const { return m_peerAddress; }

    bool reserve(uint64_t bytes) override;
    void release(uint64_t bytes) override;
    // Shuts the socket down; the connection's loop then ends it.
    void end() const;

private:
    friend class ReceiveAccounts;

    PeerLimits& m_limits;
    const uint32_t m_peerAddress;
    const int m_socket;
    uint32_t m_clientNumber = 0;
    // Guarded by the accounts' lock.
    uint64_t m_bytes = 0;
    bool m_ending = false;
};
