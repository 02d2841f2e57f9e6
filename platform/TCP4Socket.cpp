/*
 * Opens an IPv4 stream socket and connects it. Socket is a virtual base, so the Socket initializer
 * here makes the descriptor and the one in TCPSocket is skipped.
 */
#include "platform/TCP4Socket.h"

#include <cerrno>
#include <sys/socket.h>

TCP4Socket::TCP4Socket()
    : Socket(AF_INET, SOCK_STREAM, 0)
    , IP4Socket(SOCK_STREAM, 0)
    , TCPSocket(AF_INET)
{
}

bool TCP4Socket::connect(uint32_t address, uint16_t port, int* error)
{
    const sockaddr_in target = socketAddress(address, port);
    if (::connect(handle(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}
