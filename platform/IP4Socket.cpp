/*
 * Binds IPv4 sockets, converting host-order addresses and ports to network order in one helper.
 */
#include "platform/IP4Socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

// Socket is a virtual base, so a further derived class initialises it itself and this initialiser
// is then skipped.
IP4Socket::IP4Socket(int type, int protocol)
    : Socket(AF_INET, type, protocol)
{
}

bool IP4Socket::bind(uint32_t address, uint16_t port)
{
    const sockaddr_in target = socketAddress(address, port);
    return ::bind(handle(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

sockaddr_in IP4Socket::socketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(address);
    return result;
}
