#include "server/limits/ConnectionAccount.h"

#include "server/limits/PeerLimits.h"

ConnectionAccount::ConnectionAccount(PeerLimits& limits, uint32_t peerAddress)
    : m_limits(limits)
    , m_peerAddress(peerAddress)
{
}

ConnectionAccount::~ConnectionAccount()
{
    close();
}

void ConnectionAccount::setOwner(uint32_t clientNumber, Owner* owner)
{
    m_clientNumber = clientNumber;
    m_owner = owner;
}

bool ConnectionAccount::reserve(uint64_t bytes)
{
    if (m_state.load(std::memory_order_relaxed) != State::Open)
        return false;
    if (m_held.fetch_add(bytes) + bytes <= m_granted.load())
        return true;
    if (m_limits.grant(*this, m_owner && m_owner->isOwnThread()))
        return true;
    m_held.fetch_sub(bytes);
    return false;
}

// Within the grant no lock is taken. Bytes that would pass it are counted
// only under the accounts' lock (ConnectionAccounts::grantIfRoom), where
// every growth is decided: no other reservation of the account takes them
// for a growth of its own before they are granted or taken back.
bool ConnectionAccount::reserveIfRoom(uint64_t bytes)
{
    if (m_state.load(std::memory_order_relaxed) != State::Open)
        return false;
    uint64_t held = m_held.load();
    while (held + bytes <= m_granted.load()) {
        if (!m_held.compare_exchange_weak(held, held + bytes))
            continue;
        // A trim may have lowered the grant meanwhile.
        if (held + bytes <= m_granted.load())
            return true;
        m_held.fetch_sub(bytes);
        break;
    }
    return m_limits.accounts().grantIfRoom(*this, bytes);
}

void ConnectionAccount::release(uint64_t bytes)
{
    const uint64_t held = m_held.fetch_sub(bytes) - bytes;
    const State state = m_state.load(std::memory_order_relaxed);
    // An open account gives back when well below its grant: more than two
    // grains spare, so that a connection moving about one grain boundary
    // does not take the lock every time. One that stopped growing gives back
    // every free, which others may be waiting for.
    if (state == State::Open ? held + 2 * grain < m_granted.load(std::memory_order_relaxed) : state != State::Closed)
        m_limits.accounts().trimGrant(*this);
}

bool ConnectionAccount::end()
{
    return m_limits.accounts().end(*this);
}

void ConnectionAccount::leave()
{
    m_limits.accounts().leave(*this);
}

void ConnectionAccount::close()
{
    m_limits.accounts().close(*this);
}
