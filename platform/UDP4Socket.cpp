/*
 * Sends and receives single IPv4 datagrams, with addresses and ports in host byte order for the
 * caller.
 */
#include "platform/UDP4Socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

UDP4Socket::UDP4Socket()
    : Socket(AF_INET, SOCK_DGRAM, 0)
    , IP4Socket(SOCK_DGRAM, 0)
    , UDPSocket(AF_INET)
{
}

int64_t UDP4Socket::receiveFrom(void* buffer, size_t length, uint32_t* address, uint16_t* port)
{
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // A datagram longer than the buffer is cut to it, and the count is of the bytes stored.
    const int64_t n = recvfrom(handle(), buffer, length, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n < 0)
        return n;
    // Either output may be null when the caller does not need it.
    if (address)
        *address = ntohl(sender.sin_addr.s_addr);
    if (port)
        *port = ntohs(sender.sin_port);
    return n;
}

bool UDP4Socket::sendTo(const void* data, size_t length, uint32_t address, uint16_t port)
{
    const sockaddr_in target = socketAddress(address, port);
    // An empty datagram returns 0 and counts as sent, hence the comparison with 0.
    return sendto(handle(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof target) >= 0;
}
