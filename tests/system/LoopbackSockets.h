#pragma once

#include <cstddef>
#include <cstdint>

namespace systest {

// Plain blocking sockets to 127.0.0.1, for programs that measure the server
// against a peer of their own.

// A connection to the port with Nagle's delay off; -1 when refused.
int connectLoopback(uint16_t port);
// Every byte sent, or false when a send fails (never raising SIGPIPE).
bool sendAll(int fd, const uint8_t* data, size_t size);
// Exactly size bytes received, or false when the peer closed or a receive
// failed.
bool receiveAll(int fd, uint8_t* data, size_t size);

} // namespace systest
