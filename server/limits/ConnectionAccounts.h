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
// Transitions: an open account grows by a grant. On the connection's own
// thread, where it may wait, a grant that would pass a budget waits when
// what is returning will make room for it, else ends the open account of
// that address (or, for the server's budget, of the address whose open
// accounts hold the most) that holds the most, the growing one counted with
// its growth, and looks again; when that is the growing account itself, the
// grant is refused. It waits for LimitFigures::roomWait at most, and then
// goes on as where it may not wait. Where it may not wait (the server's
// loop handing out a device-list event), a grant that would pass a budget
// ends the growing account and no other: another's end makes no room until
// its memory is freed, which this growth does not wait for, so one growth
// ends one connection at most. A grant only where there is room
// (grantIfRoom: a reply or record made with its cost reserved) ends nobody:
// it is refused, and the account stays as it was. An end moves the account
// from open to ending, which moves its grant into returning and changes no
// sum. An ending or leaving account's frees give back exactly what they
// free, a reservation under way kept, and its close the rest.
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
        // With Wait: the count of grants given back so far, after which
        // waitForRoom waits for the next.
        uint64_t returnCount = 0;
    };

    ConnectionAccounts(uint64_t perPeer, uint64_t total);

    uint64_t perPeer() const { return m_perPeer; }
    uint64_t total() const { return m_total; }

    // Grants the account what it holds now and about a grain spare, ending
    // the accounts in the way; or says that it must wait (only when mayWait)
    // or is refused, and then ended.
    Outcome grant(ConnectionAccount& account, bool mayWait);
    // Adds the bytes to what the open account holds and grants it that and
    // about a grain spare, when both budgets have room for it now: true.
    // Otherwise false, and the account is as it was: nobody is ended.
    bool grantIfRoom(ConnectionAccount& account, uint64_t bytes);
    // Waits until a grant has been given back since the outcome that said
    // Wait (its returnCount), the account is no longer open or the deadline
    // has passed: false for the deadline.
    bool waitForRoom(const ConnectionAccount& account, uint64_t returnCount,
                     std::chrono::steady_clock::time_point deadline);
    // After the account freed memory: gives back what an open account's
    // grant has spare beyond about a grain, and for one that is not open what
    // it no longer holds.
    void trimGrant(ConnectionAccount& account);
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

    // Whether a growth fits a budget: now, once what is returning is back,
    // or not at all.
    enum class Room { Now, OnceReturned, None };

    static uint64_t grantFor(uint64_t held);
    Held peerHeld(uint32_t address) const;
    Room room(const ConnectionAccount& account, uint64_t more, Budget budget) const;
    // The budget that stands most in the way of a growth with that room in
    // each: one without room, the address's where both are alike.
    static Budget tighter(Room peer, Room all);
    // Grants the open account `more` when both budgets have room for it now.
    bool grantNow(ConnectionAccount& account, uint64_t granted, uint64_t more);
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
    uint64_t m_returnCount = 0;
    // The accounts with a grant.
    std::unordered_set<ConnectionAccount*> m_holding;
    // Only addresses with a grant.
    std::unordered_map<uint32_t, Held> m_peers;
    uint64_t m_allGranted = 0;
    uint64_t m_allReturning = 0;
    uint64_t m_peakGranted = 0;
};
