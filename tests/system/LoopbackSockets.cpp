#include "tests/system/LoopbackSockets.h"

#include "tests/system/FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace systest {

bool bindSource(int fd, const std::string& source)
{
    // The port is chosen at connect, by the whole address pair, so that one
    // source address is not limited to one connection per local port.
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    return inet_pton(AF_INET, source.c_str(), &address.sin_addr) == 1
        && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int connectLoopback(uint16_t port, const std::string& source, int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Before the connection, whose window scale it sets.
    if (receiveBuffer != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in address = loopbackAddress(port);
    if ((!source.empty() && !bindSource(fd, source))
        || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool sendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t count = send(fd, data, size, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

bool receiveAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t count = recv(fd, data, size, 0);
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

} // namespace systest
