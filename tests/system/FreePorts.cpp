#include "tests/system/FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace systest {

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // If this fails, the address stays zeroed and the result is 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

namespace {

// Binds a socket of the type to 127.0.0.1:port; the bound port, or 0 when the
// bind failed.
uint16_t bindLoopback(int type, uint16_t port)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    const sockaddr_in address = loopbackAddress(port);
    uint16_t bound = 0;
    // With port 0 the system chooses, so the number must be read back before the close.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        bound = localPort(fd);
    close(fd);
    return bound;
}

uint16_t freePort(int type)
{
    const uint16_t port = bindLoopback(type, 0);
    if (port == 0)
        throw std::runtime_error("no free loopback port");
    return port;
}

} // namespace

uint16_t freeTcpPort()
{
    return freePort(SOCK_STREAM);
}

uint16_t freeUdpPort()
{
    return freePort(SOCK_DGRAM);
}

bool tcpPortIsFree(uint16_t port)
{
    // Port 0 gives false, since the port then bound is nonzero.
    return bindLoopback(SOCK_STREAM, port) == port;
}

bool udpPortIsFree(uint16_t port)
{
    return bindLoopback(SOCK_DGRAM, port) == port;
}

} // namespace systest
