#pragma once

#include "platform/Socket.h"

#include <cstdint>
#include <netinet/in.h>

// An IPv4 socket. Shares one Socket with the protocol side of its most
// derived class (TCP4Socket, UDP4Socket).
class IP4Socket : public virtual Socket {
public:
    IP4Socket(int type, int protocol);
    ~IP4Socket() override = default;

    // Address 0 binds to every local address. True on success.
    bool bind(uint32_t address, uint16_t port);

protected:
    // The socket address for an address and port in host byte order.
    static sockaddr_in socketAddress(uint32_t address, uint16_t port);
};
