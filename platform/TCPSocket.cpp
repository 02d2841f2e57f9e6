/*
 * Puts the stream calls on the inherited descriptor. The constructor reads the send-buffer size
 * once, and write caps each send with it.
 */
#include "platform/TCPSocket.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

TCPSocket::TCPSocket(int af)
    : Socket(af, SOCK_STREAM, 0)
    , m_sendBufferSize(defaultSendBufferSize)
{
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(handle(), SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size > 0)
        m_sendBufferSize = size;
}

int64_t TCPSocket::write(const void* data, size_t length)
{
    // May take less than the caller gave: with a size of 65536, a length of 100000 offers 65536,
    // and the caller sends the rest from the count returned.
    return Connection::write(data, std::min(length, size_t(m_sendBufferSize)));
}

Connection* TCPSocket::accept()
{
    // The listener's close-on-exec flag does not pass to accepted sockets, so it is asked for
    // again.
    const int socket = accept4(handle(), nullptr, nullptr, SOCK_CLOEXEC);
    return socket < 0 ? nullptr : new Connection(socket);
}

bool TCPSocket::listen(int backlog)
{
    return ::listen(handle(), backlog) == 0;
}

bool TCPSocket::setLinger(bool on, uint16_t seconds)
{
    // On with 0 seconds makes close reset the connection and drop unsent data.
    const linger value{on ? 1 : 0, seconds};
    return setsockopt(handle(), SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool TCPSocket::setNoDelay(bool on)
{
    const int value = on ? 1 : 0;
    return setsockopt(handle(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}
