#pragma once

#include "platform/IP4Socket.h"
#include "platform/TCPSocket.h"

#include <cstdint>

// An IPv4 TCP socket: a listener, or a connection made with connect.
class TCP4Socket : public IP4Socket, public TCPSocket {
public:
    TCP4Socket();
    ~TCP4Socket() override = default;

    // True on success; otherwise errno goes to *error when error is not null.
    bool connect(uint32_t address, uint16_t port, int* error);
};
