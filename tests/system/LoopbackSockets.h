#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace systest {

// Plain blocking sockets to 127.0.0.1, for programs that measure the server
// against a peer of their own.

// Binds the socket to an address of the loopback network 127.0.0.0/8 and any
// port, so that its connection comes from that address (another peer, to the
// server); false when it cannot be bound.
bool bindSource(int fd, const std::string& source);
// A connection to 127.0.0.1:port with Nagle's delay off, from the source
// address when one is given, with a receive buffer of that size when one is
// given (a peer that reads nothing then leaves what is sent to it with the
// sender); -1 when refused.
int connectLoopback(uint16_t port, const std::string& source = {}, int receiveBuffer = 0);
// Every byte sent, or false when a send fails (never raising SIGPIPE).
bool sendAll(int fd, const uint8_t* data, size_t size);
// Exactly size bytes received, or false when the peer closed or a receive
// failed.
bool receiveAll(int fd, uint8_t* data, size_t size);

} // namespace systest
