#pragma once

#include "platform/Socket.h"

#include <cstdint>

// The stream side of a socket: listening, accepting and the TCP options.
class TCPSocket : public virtual Socket {
public:
    // Used when SO_SNDBUF cannot be read.
    static constexpr int defaultSendBufferSize = 65536;

    explicit TCPSocket(int af);
    ~TCPSocket() override = default;

    // Offers at most the send-buffer size read at creation to one send.
    int64_t write(const void* data, size_t length) override;
    // A new connection that the caller owns, or null.
    Connection* accept();
    bool listen(int backlog);
    bool setLinger(bool on, uint16_t seconds);
    bool setNoDelay(bool on);
    int sendBufferSize() const { return m_sendBufferSize; }

private:
    int m_sendBufferSize;
};
