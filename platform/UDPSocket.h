#pragma once

#include "platform/Socket.h"

// The datagram side of a socket: its options.
class UDPSocket : public virtual Socket {
public:
    explicit UDPSocket(int af);
    ~UDPSocket() override = default;

    // 0 on success.
    int setBroadcast(bool on);
    bool isBroadcast() const;
    int setPacketInfo(bool on);
    bool isPacketInfo() const;
};
