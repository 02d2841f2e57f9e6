#include "server/limits/ConnectionAccounts.h"

#include <algorithm>

using State = ConnectionAccount::State;

ConnectionAccounts::ConnectionAccounts(uint64_t perPeer, uint64_t total)
    : m_perPeer(perPeer)
    , m_total(total)
{
}

uint64_t ConnectionAccounts::grantFor(uint64_t held)
{
    // What is held, rounded up to a grain with more than nothing to spare.
    return (held / ConnectionAccount::grain + 1) * ConnectionAccount::grain;
}

ConnectionAccounts::Held ConnectionAccounts::peerHeld(uint32_t address) const
{
    const auto peer = m_peers.find(address);
    return peer != m_peers.end() ? peer->second : Held{};
}

ConnectionAccounts::Outcome ConnectionAccounts::grant(ConnectionAccount& account, bool mayWait)
{
    Outcome outcome{Decision::Refused, {}};
    std::lock_guard<std::mutex> lock(m_mutex);
    for (;;) {
        if (account.m_state != State::Open)
            return outcome;
        // Read once: the account's other threads reserve and free meanwhile.
        const uint64_t held = account.m_held;
        const uint64_t granted = account.m_granted;
        // Another thread of the account may have been granted it meanwhile.
        if (held <= granted) {
            outcome.decision = Decision::Granted;
            return outcome;
        }
        // More than held, which is more than granted.
        const uint64_t more = grantFor(held) - granted;
        const int peer = room(account, more, Budget::Peer);
        const int all = room(account, more, Budget::All);
        if (peer == 0 && all == 0) {
            account.m_granted = granted + more;
            take(account, more);
            outcome.decision = Decision::Granted;
            return outcome;
        }
        if (peer < 2 && all < 2) {
            if (mayWait) {
                outcome.decision = Decision::Wait;
                outcome.returns = m_returns;
                return outcome;
            }
            // Room is coming, but not for a thread that may not wait: the
            // growing account ends rather than take it twice.
            endAccount(account, peer != 0 ? Budget::Peer : Budget::All, outcome);
            return outcome;
        }
        const Budget budget = peer == 2 ? Budget::Peer : Budget::All;
        ConnectionAccount* victim = largest(account, more, budget);
        endAccount(*victim, budget, outcome);
    }
}

bool ConnectionAccounts::waitForRoom(const ConnectionAccount& account, uint64_t returns,
                                     std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline,
                                [&] { return account.m_state != State::Open || m_returns != returns; });
}

void ConnectionAccounts::freed(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t granted = account.m_granted;
    if (account.m_state == State::Closed || granted == 0)
        return;
    if (account.m_state != State::Open) {
        // What it holds now is what stays granted.
        const uint64_t kept = std::min<uint64_t>(granted, account.m_held);
        account.m_granted = kept;
        giveBack(account, granted - kept);
        return;
    }
    uint64_t kept = grantFor(account.m_held);
    if (kept >= granted)
        return;
    account.m_granted = kept;
    // A reservation that read the old grant is seen now: what it holds stays
    // granted, as far as it was.
    kept = std::min(granted, std::max(kept, grantFor(account.m_held)));
    account.m_granted = kept;
    giveBack(account, granted - kept);
}

bool ConnectionAccounts::fits(const ConnectionAccount& account, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state != State::Open)
        return false;
    const uint64_t wanted = account.m_held + bytes;
    const uint64_t more = wanted > account.m_granted ? wanted - account.m_granted : 0;
    return room(account, more, Budget::Peer) == 0 && room(account, more, Budget::All) == 0;
}

bool ConnectionAccounts::end(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state != State::Open)
        return false;
    stopGrowing(account, State::Ending);
    return true;
}

void ConnectionAccounts::leave(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state == State::Open)
        stopGrowing(account, State::Leaving);
}

void ConnectionAccounts::close(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state == State::Closed)
        return;
    giveBack(account, account.m_granted);
    account.m_granted = 0;
    account.m_state = State::Closed;
    m_holding.erase(&account);
    m_changed.notify_all();
}

uint64_t ConnectionAccounts::peakGranted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakGranted;
}

int ConnectionAccounts::room(const ConnectionAccount& account, uint64_t more, Budget budget) const
{
    const Held held = budget == Budget::Peer ? peerHeld(account.m_peerAddress) : Held{m_allGranted, m_allReturning};
    const uint64_t limit = budget == Budget::Peer ? m_perPeer : m_total;
    if (held.granted + more <= limit)
        return 0;
    return held.granted - held.returning + more <= limit ? 1 : 2;
}

ConnectionAccount* ConnectionAccounts::largest(ConnectionAccount& account, uint64_t more, Budget budget) const
{
    const uint32_t address = budget == Budget::Peer ? account.m_peerAddress : largestAddress(account, more);
    // The growing account wins a tie: what is held already stays.
    const bool own = address == account.m_peerAddress;
    ConnectionAccount* found = own ? &account : nullptr;
    uint64_t most = own ? account.m_granted + more : 0;
    for (ConnectionAccount* other : m_holding) {
        if (other->m_state != State::Open || other == &account || other->m_peerAddress != address)
            continue;
        if (!found || other->m_granted > most) {
            found = other;
            most = other->m_granted;
        }
    }
    return found ? found : &account;
}

uint32_t ConnectionAccounts::largestAddress(const ConnectionAccount& account, uint64_t more) const
{
    const Held own = peerHeld(account.m_peerAddress);
    uint32_t found = account.m_peerAddress;
    uint64_t most = own.granted - own.returning + more;
    for (const auto& [address, held] : m_peers) {
        if (held.granted - held.returning > most) {
            found = address;
            most = held.granted - held.returning;
        }
    }
    return found;
}

void ConnectionAccounts::endAccount(ConnectionAccount& account, Budget budget, Outcome& outcome)
{
    outcome.ended.push_back({account.m_clientNumber, account.m_peerAddress, account.m_held, budget});
    stopGrowing(account, State::Ending);
}

void ConnectionAccounts::stopGrowing(ConnectionAccount& account, State state)
{
    account.m_state = state;
    if (account.m_granted != 0) {
        m_peers[account.m_peerAddress].returning += account.m_granted;
        m_allReturning += account.m_granted;
    }
    if (state == State::Ending && account.m_owner)
        account.m_owner->endSoon();
    // A reservation of the account that waits gives up.
    m_changed.notify_all();
}

void ConnectionAccounts::take(ConnectionAccount& account, uint64_t bytes)
{
    m_holding.insert(&account);
    m_peers[account.m_peerAddress].granted += bytes;
    m_allGranted += bytes;
    m_peakGranted = std::max(m_peakGranted, m_allGranted);
}

void ConnectionAccounts::giveBack(ConnectionAccount& account, uint64_t bytes)
{
    if (bytes == 0)
        return;
    const auto peer = m_peers.find(account.m_peerAddress);
    if (account.m_state != State::Open) {
        peer->second.returning -= bytes;
        m_allReturning -= bytes;
    }
    ++m_returns;
    m_changed.notify_all();
    peer->second.granted -= bytes;
    m_allGranted -= bytes;
    if (peer->second.granted == 0)
        m_peers.erase(peer);
}
