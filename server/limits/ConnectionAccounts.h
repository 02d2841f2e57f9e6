#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/SocketEnder.h"

class ConnectionAccount;

// The grants of the connections' accounts, held against a budget for each
// peer address and one for the server. A grant that would pass the address's
// budget ends the account of that address that holds the most; one that would
// pass the server's ends the account that holds the most within the address
// that holds the most; until the grant fits. When that is the growing account
// itself, the grant is refused and the account is ended all the same. An
// account being ended is not chosen again, its later grants are refused, and
// its grant is out of the others' way: it is what its loop frees in a moment.
//
// Shared by the connections' threads, so every operation takes the lock; the
// accounts come here only a grain at a time.
class ConnectionAccounts {
public:
    enum class Budget { Peer, All };

    // An account ended by a grant, for the log.
    struct Ended {
        uint32_t clientNumber;
        uint32_t peerAddress;
        // What it held, or was to hold.
        uint64_t bytes;
        // The budget it was ended for.
        Budget budget;
    };

    struct Outcome {
        bool granted;
        std::vector<Ended> ended;
    };

    ConnectionAccounts(uint64_t perPeer, uint64_t total);

    uint64_t perPeer() const { return m_perPeer; }
    uint64_t total() const { return m_total; }

    // Grants the account what it holds now and about a grain spare, after
    // ending the accounts in the way; their sockets are shut down soon after
    // (waitForEnds).
    Outcome grant(ConnectionAccount& account);
    // Gives back what the account's grant has spare beyond about a grain.
    void trim(ConnectionAccount& account);
    // Whether the account could hold that many bytes more now.
    bool fits(const ConnectionAccount& account, uint64_t bytes);
    // Gives the whole grant back and ends the account, logging nothing.
    void close(ConnectionAccount& account);
    // Returns once the sockets of the accounts ended so far are shut down.
    void waitForEnds() { m_ender.waitIdle(); }

private:
    static uint64_t grantFor(uint64_t held);
    uint64_t peerHeld(uint32_t address) const;
    // Ends accounts until the grant fits the budget; false when the growing
    // account is the one to end.
    bool makeRoom(ConnectionAccount& account, uint64_t more, Budget budget, Outcome& outcome);
    // The account not being ended that holds the most within the budget, the
    // growing one counted with its growth; never null.
    ConnectionAccount* largest(ConnectionAccount& account, uint64_t more, Budget budget) const;
    // The address that holds the most, the growing account's counted with its
    // growth.
    uint32_t largestAddress(const ConnectionAccount& account, uint64_t more) const;
    // Marks the account as being ended and takes its grant out of the way.
    void end(ConnectionAccount& account, Budget budget, Outcome& outcome);
    void take(ConnectionAccount& account, uint64_t bytes);
    void giveBack(const ConnectionAccount& account, uint64_t bytes);

    const uint64_t m_perPeer;
    const uint64_t m_total;
    std::mutex m_mutex;
    // The accounts with a grant, those being ended among them.
    std::unordered_set<ConnectionAccount*> m_holding;
    // What the accounts not being ended were granted, by address (only
    // addresses with a grant) and in all.
    std::unordered_map<uint32_t, uint64_t> m_peerHeld;
    uint64_t m_allHeld = 0;
    SocketEnder m_ender;
};
