/*
 * Sets and reads the datagram options as int flags through two shared helpers.
 */
#include "platform/UDPSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

int setFlag(int socket, int level, int option, bool on)
{
    const int value = on ? 1 : 0;
    return setsockopt(socket, level, option, &value, sizeof value);
}

bool readFlag(int socket, int level, int option)
{
    int value = 0;
    socklen_t length = sizeof value;
    // A failed read gives false, just like an option that is off.
    return getsockopt(socket, level, option, &value, &length) == 0 && value != 0;
}

} // namespace

UDPSocket::UDPSocket(int af)
    : Socket(af, SOCK_DGRAM, 0)
{
}

int UDPSocket::setBroadcast(bool on)
{
    return setFlag(handle(), SOL_SOCKET, SO_BROADCAST, on);
}

bool UDPSocket::isBroadcast() const
{
    return readFlag(handle(), SOL_SOCKET, SO_BROADCAST);
}

int UDPSocket::setPacketInfo(bool on)
{
    // With this on, the kernel attaches each datagram's local address and interface as ancillary
    // data, which recvmsg can read.
    return setFlag(handle(), IPPROTO_IP, IP_PKTINFO, on);
}

bool UDPSocket::isPacketInfo() const
{
    return readFlag(handle(), IPPROTO_IP, IP_PKTINFO);
}
