#include "server/ConnectionAccounts.h"

#include <algorithm>

#include "server/ConnectionAccount.h"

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

uint64_t ConnectionAccounts::peerHeld(uint32_t address) const
{
    const auto peer = m_peerHeld.find(address);
    return peer != m_peerHeld.end() ? peer->second : 0;
}

ConnectionAccounts::Outcome ConnectionAccounts::grant(ConnectionAccount& account)
{
    Outcome outcome{false, {}};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_ending)
        return outcome;
    const uint64_t granted = account.m_granted;
    const uint64_t wanted = grantFor(account.m_held);
    // Another thread of the account may have been granted it meanwhile.
    if (account.m_held <= granted) {
        outcome.granted = true;
        return outcome;
    }
    const uint64_t more = wanted - granted;
    if (!makeRoom(account, more, Budget::Peer, outcome) || !makeRoom(account, more, Budget::All, outcome))
        return outcome;
    account.m_granted = wanted;
    take(account, more);
    outcome.granted = true;
    return outcome;
}

void ConnectionAccounts::trim(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t granted = account.m_granted;
    uint64_t kept = grantFor(account.m_held);
    if (account.m_ending || kept >= granted)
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
    if (account.m_ending)
        return false;
    const uint64_t wanted = account.m_held + bytes;
    const uint64_t more = wanted > account.m_granted ? wanted - account.m_granted : 0;
    return peerHeld(account.m_peerAddress) + more <= m_perPeer && m_allHeld + more <= m_total;
}

void ConnectionAccounts::close(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!account.m_ending.exchange(true))
        giveBack(account, account.m_granted);
    m_holding.erase(&account);
}

bool ConnectionAccounts::makeRoom(ConnectionAccount& account, uint64_t more, Budget budget, Outcome& outcome)
{
    const auto fits = [&] {
        if (budget == Budget::All)
            return m_allHeld + more <= m_total;
        return peerHeld(account.m_peerAddress) + more <= m_perPeer;
    };
    while (!fits()) {
        ConnectionAccount* victim = largest(account, more, budget);
        end(*victim, budget, outcome);
        if (victim == &account)
            return false;
    }
    return true;
}

ConnectionAccount* ConnectionAccounts::largest(ConnectionAccount& account, uint64_t more, Budget budget) const
{
    const uint32_t address = budget == Budget::Peer ? account.m_peerAddress : largestAddress(account, more);
    // The growing account wins a tie: what is held already stays.
    const bool own = address == account.m_peerAddress;
    ConnectionAccount* found = own ? &account : nullptr;
    uint64_t most = own ? account.m_granted + more : 0;
    for (ConnectionAccount* other : m_holding) {
        if (other->m_ending || other == &account || other->m_peerAddress != address)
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
    uint32_t found = account.m_peerAddress;
    uint64_t most = peerHeld(found) + more;
    for (const auto& [address, held] : m_peerHeld) {
        if (held > most) {
            found = address;
            most = held;
        }
    }
    return found;
}

void ConnectionAccounts::end(ConnectionAccount& account, Budget budget, Outcome& outcome)
{
    account.m_ending = true;
    outcome.ended.push_back({account.m_clientNumber, account.m_peerAddress, account.m_held, budget});
    giveBack(account, account.m_granted);
    // Its frees then never come here.
    account.m_granted = 0;
    // Its socket is its own still: its owner closes the account, under this
    // lock, before it closes the socket, so a duplicate taken here is of that
    // socket. It is shut down on the ender's thread; without a descriptor to
    // spare, here.
    const int socket = account.duplicateSocket();
    if (socket >= 0)
        m_ender.end(socket);
    else
        account.end();
}

void ConnectionAccounts::take(ConnectionAccount& account, uint64_t bytes)
{
    m_holding.insert(&account);
    m_peerHeld[account.m_peerAddress] += bytes;
    m_allHeld += bytes;
}

void ConnectionAccounts::giveBack(const ConnectionAccount& account, uint64_t bytes)
{
    const auto peer = m_peerHeld.find(account.m_peerAddress);
    if (peer != m_peerHeld.end() && (peer->second -= bytes) == 0)
        m_peerHeld.erase(peer);
    m_allHeld -= bytes;
}
