#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ConnectionBudget.h"

class PeerLimits;

// What one connection makes the server hold (its incomplete incoming message
// and its queued messages, at their cost), held against the budgets of its
// peer address and of the server (PeerLimits). The count is the connection's
// own: the shared budgets are taken a grain at a time, under their lock, only
// when what it holds passes what it was granted, and spare grains go back
// when it falls well below, so that a reply or a record takes no lock.
//
// When another connection's bytes would pass a budget and this one is chosen
// to end, it is ended from that other connection's thread: its socket is
// shut down, which wakes its own loop to disconnect. Its owner closes the
// account before the socket is closed, so that no end reaches another's
// socket; the account must outlive every message held against it.
class ConnectionAccount : public Qorvan::ZAMP::ConnectionBudget {
public:
    // What is taken of the shared budgets at a time; at most about one stays
    // spare.
    static constexpr uint64_t grain = 64 * 1024;

    ConnectionAccount(PeerLimits& limits, uint32_t peerAddress, int socket);
    // Gives the grant back, unless closed before.
    ~ConnectionAccount() override;

    // The client number for the log line of its end; set once it is known,
    // before anything is received or sent.
    void setClientNumber(uint32_t number) { m_clientNumber = number; }
    uint32_t clientNumber() const { return m_clientNumber; }
    uint32_t peerAddress() const { return m_peerAddress; }

    // From any thread of the connection.
    bool reserve(uint64_t bytes) override;
    void release(uint64_t bytes) override;
    // Whether that many bytes more would fit both budgets now, ending nobody.
    bool hasRoomFor(uint64_t bytes) const;
    // The bytes held now.
    uint64_t held() const { return m_held.load(); }
    // Shuts the socket down; the connection's loop then ends it.
    void end() const;
    // A descriptor of the socket of the caller's own, which stays the same
    // socket when the owner closes its own; -1 when none can be had.
    int duplicateSocket() const;
    // Gives the grant back and refuses every later reservation: before the
    // socket is closed. Whatever is still held may be released after.
    void close();

private:
    friend class ConnectionAccounts;

    PeerLimits& m_limits;
    const uint32_t m_peerAddress;
    const int m_socket;
    uint32_t m_clientNumber = 0;
    std::atomic<uint64_t> m_held{0};
    // Written under the accounts' lock only. Sequentially consistent with
    // m_held: a reservation that reads the grant before a trim sees it, or
    // the trim sees the reservation.
    std::atomic<uint64_t> m_granted{0};
    std::atomic<bool> m_ending{false};
    bool m_closed = false;
};
