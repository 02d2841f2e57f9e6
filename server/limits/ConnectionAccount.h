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
// The account's state is one of State, changed only under the accounts' lock
// (ConnectionAccounts keeps the table of transitions). A connection chosen to
// end is ended by its own loop: the account tells its owner (Owner::endSoon),
// and the owner's loop shuts the socket down, frees what the connection holds
// and closes the account. Until then what it holds still counts against both
// budgets.
class ConnectionAccount : public Qorvan::ZAMP::ConnectionBudget {
public:
    // What is taken of the shared budgets at a time; at most about one stays
    // spare.
    static constexpr uint64_t grain = 64 * 1024;

    enum class State {
        // Connected: it may grow, and it may be chosen to end.
        Open,
        // Chosen to end: its loop frees what it holds soon; it grows no more.
        Ending,
        // Disconnected: what it holds is freed once its client is stopped;
        // it grows no more and is not chosen.
        Leaving,
        // Its grant is given back; what it still frees counts nowhere.
        Closed,
    };

    // What the account needs of its connection. Owned by the connection,
    // which closes the account before the owner goes.
    class Owner {
    public:
        virtual ~Owner() = default;
        // Whether the calling thread is the connection's own, on which a
        // reservation may wait for memory that ended connections free.
        virtual bool isOwnThread() const = 0;
        // The connection was chosen to end: its own loop is to end it. Any
        // thread, under the accounts' lock, once; must not block.
        virtual void endSoon() = 0;
    };

    ConnectionAccount(PeerLimits& limits, uint32_t peerAddress);
    // Gives the grant back, unless closed before.
    ~ConnectionAccount() override;
    ConnectionAccount(const ConnectionAccount&) = delete;
    ConnectionAccount& operator=(const ConnectionAccount&) = delete;

    // The client number for the log lines and the owner; set once both are
    // known, before anything is received or sent.
    void setOwner(uint32_t clientNumber, Owner* owner);
    uint32_t clientNumber() const { return m_clientNumber; }
    uint32_t peerAddress() const { return m_peerAddress; }

    // From any thread of the connection. On the owner's own thread a
    // reservation that would take memory that ended connections have yet to
    // free waits for it; on another thread it is refused then. False means
    // that the connection is to end.
    bool reserve(uint64_t bytes) override;
    // From any thread of the connection: reserves the bytes only when they
    // fit both budgets now, ending nobody and waiting for nothing. False
    // leaves the connection as it was.
    bool reserveIfRoom(uint64_t bytes) override;
    void release(uint64_t bytes) override;
    // The bytes held now.
    uint64_t held() const { return m_held.load(); }
    State state() const { return m_state.load(); }

    // Ends the connection for what it would hold beyond a bound of its own
    // (the device-list backlog): false when it was not open.
    bool end();
    // The connection has disconnected; what it holds is freed when its
    // client is stopped.
    void leave();
    // Gives the grant back and refuses every later reservation: once what
    // the connection holds is freed, before its socket is closed. What is
    // still released after counts nowhere.
    void close();

private:
    friend class ConnectionAccounts;

    PeerLimits& m_limits;
    const uint32_t m_peerAddress;
    uint32_t m_clientNumber = 0;
    Owner* m_owner = nullptr;
    std::atomic<uint64_t> m_held{0};
    // Written under the accounts' lock only. Sequentially consistent with
    // m_held: a reservation that reads the grant before a trim sees it, or
    // the trim sees the reservation.
    std::atomic<uint64_t> m_granted{0};
    std::atomic<State> m_state{State::Open};
};
