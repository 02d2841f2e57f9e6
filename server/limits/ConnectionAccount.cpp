#include "server/ConnectionAccount.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <utility>

#include "server/PeerLimits.h"

ConnectionAccount::ConnectionAccount(PeerLimits& limits, uint32_t peerAddress, int socket)
    : m_limits(limits)
    , m_peerAddress(peerAddress)
    , m_socket(socket)
{
}

ConnectionAccount::~ConnectionAccount()
{
    close();
}

bool ConnectionAccount::reserve(uint64_t bytes)
{
    if (m_ending.load(std::memory_order_relaxed))
        return false;
    if (m_held.fetch_add(bytes) + bytes <= m_granted.load())
        return true;
    if (m_limits.grant(*this))
        return true;
    m_held.fetch_sub(bytes);
    return false;
}

void ConnectionAccount::release(uint64_t bytes)
{
    // Well below: more than two grains spare, so that a connection moving
    // about one grain boundary does not take the lock every time.
    if (m_held.fetch_sub(bytes) - bytes + 2 * grain < m_granted.load(std::memory_order_relaxed))
        m_limits.accounts().trim(*this);
}

bool ConnectionAccount::hasRoomFor(uint64_t bytes) const
{
    if (m_ending.load(std::memory_order_relaxed))
        return false;
    return m_held.load() + bytes <= m_granted.load() || m_limits.accounts().fits(*this, bytes);
}

void ConnectionAccount::end() const
{
    shutdown(m_socket, SHUT_RDWR);
}

int ConnectionAccount::duplicateSocket() const
{
    return fcntl(m_socket, F_DUPFD_CLOEXEC, 0);
}

void ConnectionAccount::close()
{
    if (!std::exchange(m_closed, true))
        m_limits.accounts().close(*this);
}
