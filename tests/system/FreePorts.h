#pragma once

#include <netinet/in.h>

#include <cstdint>

// Loopback ports for the servers of the tests. A free port is found by binding
// port 0 on 127.0.0.1, reading the port the system chose and closing again.
namespace systest {

// 127.0.0.1:port.
sockaddr_in loopbackAddress(uint16_t port);
// The local port a socket is bound to.
uint16_t localPort(int fd);

uint16_t freeTcpPort();
uint16_t freeUdpPort();
// Whether the port can be bound on 127.0.0.1 right now.
bool tcpPortIsFree(uint16_t port);
bool udpPortIsFree(uint16_t port);

} // namespace systest
