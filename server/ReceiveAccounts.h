#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ReceiveAccount;

// The bytes of messages still being received, held against a budget for each
// peer address and one for the server. A reservation that would pass a budget
// ends the account that holds the largest message within it (of the address,
// or of the whole server) until the reservation fits; when that is the
// reserving account itself, the reservation is refused. An account being
// ended is not chosen again, and its bytes, until given back, are not in the
// way of others: they are what its loop drops in a moment.
//
// Shared by the connections' threads, so every operation takes the lock.
class ReceiveAccounts {
public:
    enum class Budget { Peer, All };

    // An account ended by a reservation, for the log.
    struct Ended {
        uint32_t clientNumber;
        uint32_t peerAddress;
        // The message it held, or was to hold.
        uint64_t bytes;
        // The budget it was ended for.
        Budget budget;
    };

    struct Outcome {
        bool granted;
        std::vector<Ended> ended;
    };

    ReceiveAccounts(uint64_t perPeer, uint64_t total);

    uint64_t perPeer() const { return m_perPeer; }
    uint64_t total() const { return m_total; }

    Outcome reserve(ReceiveAccount& account, uint64_t bytes);
    void release(ReceiveAccount& account, uint64_t bytes);

private:
    // Ends accounts until the reservation fits the budget; false when the
    // reserving account is the one to end.
    bool makeRoom(ReceiveAccount& account, uint64_t bytes, Budget budget, Outcome& outcome);
    // The account not being ended that holds the most within the budget,
    // the reserving one counted with its reservation; never null.
    ReceiveAccount* largest(ReceiveAccount& account, uint64_t bytes, Budget budget) const;
    // Marks the account as being ended and takes its bytes out of the way.
    void end(ReceiveAccount& account, uint64_t message, Budget budget, Outcome& outcome);
    void forget(ReceiveAccount& account, uint64_t bytes);

    const uint64_t m_perPeer;
    const uint64_t m_total;
    std::mutex m_mutex;
    // The accounts that hold bytes, those being ended among them.
    std::unordered_set<ReceiveAccount*> m_holding;
    // What the accounts not being ended hold, by address (only addresses
    // that hold something) and in all.
    std::unordered_map<uint32_t, uint64_t> m_peerHeld;
    uint64_t m_allHeld = 0;
};
