#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/limits/ConnectionAccount.h"

// The grants of the connections' accounts, held against a budget for each
// peer address and one for the server.
//
// Invariant, under the lock: for every address, the grants of its accounts
// that are not closed (open, ending or leaving) add up to its entry's
// granted, which is at most the address's budget; the entries add up to
// m_allGranted, at most the server's budget. The part of those grants that
// belongs to accounts ending or leaving is their entry's returning (and
// m_allReturning): memory that is held still and comes back without anybody
// being ended. Every account holds at most its grant, but for a reservation
// under way. So the budgets bound what connections hold, also while they are
// being ended.
//
// Transitions: an open account grows by a grant; a grant that would pass a
// budget waits when what is returning will make room for it, else ends the
// open account of that address (or, for the server's budget, of the address
// whose open accounts hold the most) that holds the most, the growing one
// counted with its growth, and looks again; when that is the growing account
// itself, the grant is refused. An end moves the account from open to
// ending, which moves its grant into returning and changes no sum. An ending
// or leaving account's frees give back exactly what they free, and its close
// the rest. A reservation waits only on its connection's own thread, for
// LimitFigures::roomWait at most; where it may not wait, a grant that would have to is
// refused and ends the growing account.
//
// Shared by the connections' threads, so every operation takes the lock; the
// open accounts come here only a grain at a time.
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

    enum class Decision { Granted, Wait, Refused };
    struct Outcome {
        Decision decision;
        std::vector<Ended> ended;
        // For waitForRoom: how many times memory had come back by then.
        uint64_t returns = 0;
    };

    ConnectionAccounts(uint64_t perPeer, uint64_t total);

    uint64_t perPeer() const { return m_perPeer; }
    uint64_t total() const { return m_total; }

    // Grants the account what it holds now and about a grain spare, ending
    // the accounts in the way; or says that it must wait (only when mayWait)
    // or is refused, and then ended.
    Outcome grant(ConnectionAccount& account, bool mayWait);
    // Waits until memory has come back since the outcome that said Wait, the
    // account is no longer open or the deadline has passed: false for the
    // deadline.
    bool waitForRoom(const ConnectionAccount& account, uint64_t returns,
                     std::chrono::steady_clock::time_point deadline);
    // Gives back what an open account's grant has spare beyond about a grain,
    // and for one that is not open what it has freed.
    void freed(ConnectionAccount& account);
    // Whether the account could hold that many bytes more now.
    bool fits(const ConnectionAccount& account, uint64_t bytes);
    // Ends an open account without a grant: false when it was not open.
    bool end(ConnectionAccount& account);
    // An open account's connection disconnected.
    void leave(ConnectionAccount& account);
    // Gives the whole grant back.
    void close(ConnectionAccount& account);

    // The most that the accounts were granted together, for a report.
    uint64_t peakGranted();

private:
    struct Held {
        uint64_t granted = 0;
        uint64_t returning = 0;
    };

    static uint64_t grantFor(uint64_t held);
    Held peerHeld(uint32_t address) const;
    // Whether `more` fits the budget now (0), once what returns is back (1),
    // or not (2).
    int room(const ConnectionAccount& account, uint64_t more, Budget budget) const;
    // The open account that holds the most within the budget, the growing
    // one counted with its growth; never null.
    ConnectionAccount* largest(ConnectionAccount& account, uint64_t more, Budget budget) const;
    // The address whose open accounts hold the most, the growing account's
    // counted with its growth.
    uint32_t largestAddress(const ConnectionAccount& account, uint64_t more) const;
    void endAccount(ConnectionAccount& account, Budget budget, Outcome& outcome);
    // Out of Open: its grant goes into returning.
    void stopGrowing(ConnectionAccount& account, ConnectionAccount::State state);
    void take(ConnectionAccount& account, uint64_t bytes);
    void giveBack(ConnectionAccount& account, uint64_t bytes);

    const uint64_t m_perPeer;
    const uint64_t m_total;
    std::mutex m_mutex;
    // Told whenever a grant is given back or an account stops growing.
    std::condition_variable m_changed;
    // Grants given back so far.
    uint64_t m_returns = 0;
    // The accounts with a grant.
    std::unordered_set<ConnectionAccount*> m_holding;
    // Only addresses with a grant.
    std::unordered_map<uint32_t, Held> m_peers;
    uint64_t m_allGranted = 0;
    uint64_t m_allReturning = 0;
    uint64_t m_peakGranted = 0;
};
