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

void ConnectionAccount::release(uint64_t bytes)
{
    const uint64_t held = m_held.fetch_sub(bytes) - bytes;
    const State state = m_state.load(std::memory_order_relaxed);
    // An open account gives back when well below its grant: more than two
    // grains spare, so that a connection moving about one grain boundary
    // does not take the lock every time. One that stopped growing gives back
    // every free, which others may be waiting for.
    if (state == State::Open ? held + 2 * grain < m_granted.load(std::memory_order_relaxed) : state != State::Closed)
        m_limits.accounts().freed(*this);
}

bool ConnectionAccount::hasRoomFor(uint64_t bytes) const
{
    if (m_state.load(std::memory_order_relaxed) != State::Open)
        return false;
    return m_held.load() + bytes <= m_granted.load() || m_limits.accounts().fits(*this, bytes);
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
