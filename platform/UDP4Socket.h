#pragma once

#include "platform/IP4Socket.h"
#include "platform/UDPSocket.h"

#include <cstddef>
#include <cstdint>

// An IPv4 UDP socket.
class UDP4Socket : public IP4Socket, public UDPSocket {
public:
    UDP4Socket();
    ~UDP4Socket() override = default;

    // Receives one datagram; on success stores the sender's address and port
    // and returns the byte count, otherwise returns -1 and leaves them alone.
    int64_t receiveFrom(void* buffer, size_t length, uint32_t* address, uint16_t* port);
    // Sends one datagram; true when the send did not fail.
    bool sendTo(const void* data, size_t length, uint32_t address, uint16_t port);
};
