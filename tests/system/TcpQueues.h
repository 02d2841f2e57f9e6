#pragma once

#include <cstdint>
#include <string>

namespace systest {

// The bytes of one loopback connection that the server has not read yet:
// those in the client's send queue and those in the server's receive queue,
// as /proc/net/tcp tells them.
uint64_t unreadByServer(const std::string& source, uint16_t clientPort, uint16_t serverPort);
// The bytes that the server has sent and the client not read yet: those in
// the server's send queue and those in the client's receive queue.
uint64_t unreadByClient(const std::string& source, uint16_t clientPort, uint16_t serverPort);

} // namespace systest
