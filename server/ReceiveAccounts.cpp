/*
 * Keeps the sums of bytes held by incomplete messages and decides which account gives way when a
 * budget is full. A reservation has to pass makeRoom for its address and then for the server;
 * largest picks the account to end, and end takes its bytes out of the sums through forget. The
 * sums leave out accounts being ended, while m_holding keeps them until release has taken back
 * their last byte.
 */
#include "server/ReceiveAccounts.h"

#include "server/ReceiveAccount.h"

ReceiveAccounts::ReceiveAccounts(uint64_t perPeer, uint64_t total)
    : m_perPeer(perPeer)
    , m_total(total)
{
}

ReceiveAccounts::Outcome ReceiveAccounts::reserve(ReceiveAccount& account, uint64_t bytes)
{
    Outcome outcome{false, {}};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_ending)
        return outcome;
    // Must not reach the insert below: an account's destructor releases only if bytes are held, so
    // one entered with none could leave its pointer behind.
    if (bytes == 0) {
        outcome.granted = true;
        return outcome;
    }
    if (!makeRoom(account, bytes, Budget::Peer, outcome) || !makeRoom(account, bytes, Budget::All, outcome))
        return outcome;
    account.m_bytes += bytes;
    m_holding.insert(&account);
    m_peerHeld[account.m_peerAddress] += bytes;
    m_allHeld += bytes;
    outcome.granted = true;
    return outcome;
}

bool ReceiveAccounts::makeRoom(ReceiveAccount& account, uint64_t bytes, Budget budget, Outcome& outcome)
{
    const auto fits = [&] {
        if (budget == Budget::All)
            return m_allHeld + bytes <= m_total;
        const auto peer = m_peerHeld.find(account.m_peerAddress);
        return (peer != m_peerHeld.end() ? peer->second : 0) + bytes <= m_perPeer;
    };
    // With a budget of 100, A holding 50 and B 30, a new account asking for 40 makes 120: A is
    // ended and 70 fits. Asking for 60, it is itself the largest and is refused.
    while (!fits()) {
        ReceiveAccount* victim = largest(account, bytes, budget);
        if (victim == &account) {
            // Its own connection ends it: the refusal is thrown there.
            end(account, account.m_bytes + bytes, budget, outcome);
            return false;
        }
        end(*victim, victim->m_bytes, budget, outcome);
        // Done under the lock, which the victim's release needs too, so its socket cannot be
        // closed in between.
        victim->end();
    }
    return true;
}

ReceiveAccount* ReceiveAccounts::largest(ReceiveAccount& account, uint64_t bytes, Budget budget) const
{
    // The reserving account wins a tie: what is held already stays.
    ReceiveAccount* found = &account;
    uint64_t most = account.m_bytes + bytes;
    for (ReceiveAccount* other : m_holding) {
        if (other->m_ending || other == &account)
            continue;
        if (budget == Budget::Peer && other->m_peerAddress != account.m_peerAddress)
            continue;
        if (other->m_bytes > most) {
            found = other;
            most = other->m_bytes;
        }
    }
    return found;
}

void ReceiveAccounts::end(ReceiveAccount& account, uint64_t message, Budget budget, Outcome& outcome)
{
    account.m_ending = true;
    outcome.ended.push_back({account.m_clientNumber, account.m_peerAddress, message, budget});
    forget(account, account.m_bytes);
}

void ReceiveAccounts::release(ReceiveAccount& account, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An ending account's bytes left the sums in end; subtracting them twice would wrap the sums.
    if (!account.m_ending)
        forget(account, bytes);
    account.m_bytes -= bytes;
    if (account.m_bytes == 0)
        m_holding.erase(&account);
}

void ReceiveAccounts::forget(ReceiveAccount& account, uint64_t bytes)
{
    const auto peer = m_peerHeld.find(account.m_peerAddress);
    if (peer != m_peerHeld.end() && (peer->second -= bytes) == 0)
        m_peerHeld.erase(peer);
    m_allHeld -= bytes;
}
