#include "server/ReceiveAccount.h"

#include <sys/socket.h>

#include "server/PeerLimits.h"

ReceiveAccount::ReceiveAccount(PeerLimits& limits, uint32_t peerAddress, int socket)
    : m_limits(limits)
    , m_peerAddress(peerAddress)
    , m_socket(socket)
{
}

ReceiveAccount::~ReceiveAccount()
{
    // Only its owner's thread changes the bytes: read without the lock. The
    // message connection gave them back already, unless it went first.
    if (m_bytes != 0)
        m_limits.releaseReceive(*this, m_bytes);
}

bool ReceiveAccount::reserve(uint64_t bytes)
{
    return m_limits.reserveReceive(*this, bytes);
}

void ReceiveAccount::release(uint64_t bytes)
{
    m_limits.releaseReceive(*this, bytes);
}

void ReceiveAccount::end() const
{
    shutdown(m_socket, SHUT_RDWR);
}
