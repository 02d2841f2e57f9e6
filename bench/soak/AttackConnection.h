#pragma once

#include "platform/IPv4Address.h"
#include "tests/system/ProtocolClient.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// One connection of an attacker: from a source address of its own on the
// loopback network (127.x.y.z) to the server on 127.0.0.1. Nothing on it
// waits beyond a deadline, so that one thread can drive many connections of
// a server that may stop reading or answering.
class AttackConnection {
public:
    // Connected within the deadline; std::runtime_error otherwise.
    AttackConnection(uint32_t source, uint16_t port, std::chrono::milliseconds deadline);
    ~AttackConnection();
    AttackConnection(AttackConnection&& other) noexcept;
    AttackConnection& operator=(AttackConnection&& other) noexcept;
    AttackConnection(const AttackConnection&) = delete;
    AttackConnection& operator=(const AttackConnection&) = delete;

    // As many of the bytes as the socket takes at once: how many, 0 when it
    // takes none now, nothing once the server has ended the connection.
    std::optional<size_t> sendSome(const uint8_t* data, size_t size);
    // A whole request with a new id (the id), sent within the deadline;
    // systest::ConnectionClosed when it cannot be.
    uint32_t sendRequest(uint32_t command, const systest::Bytes& payload = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Reads and drops whatever has come; false once the server has ended the
    // connection.
    bool alive();
    // Whether the server has ended the connection, seen without reading
    // anything: for attackers that never read.
    bool ended() const;
    // A request 0 when the socket has room for it, so that the server's
    // receive time-out does not end a connection that only listens or never
    // reads; false once the server has ended the connection.
    bool nudge();
    // The messages that come within the deadline, passed over as they come:
    // a payload of more than 64 KiB is dropped unseen (the message is given
    // with an empty one), so that reading a huge reply holds nothing.
    // Messages are then to be taken only this way.
    std::vector<systest::WireMessage> skim(std::chrono::milliseconds deadline);
    // The next whole message, waiting at most the deadline for it (0: only
    // what has come already); systest::ConnectionClosed once the server has
    // ended the connection.
    std::optional<systest::WireMessage> receive(std::chrono::milliseconds deadline);

    // Waits at most the deadline for the response with that id, passing
    // over the messages before it; nothing when none came.
    std::optional<systest::WireMessage> awaitResponse(uint32_t id, std::chrono::milliseconds deadline);
    // Sends a request and waits at most the deadline for its response,
    // passing over the messages before it; nothing when none came.
    std::optional<systest::WireMessage> request(uint32_t command, const systest::Bytes& payload,
                                                std::chrono::milliseconds deadline);

private:
    // Reads what has come into the buffer, or drops it; false at the end of
    // the stream or a failure.
    bool readAvailable(bool keep);
    void close();
    // Cuts what was read into the messages it completes or starts.
    void passOver(const uint8_t* data, size_t size, std::vector<systest::WireMessage>& messages);

    int fd_ = -1;
    uint64_t skipping_ = 0; // of a large payload being passed over
    uint32_t nextId_ = 0x7A000001;
    systest::Bytes buffer_;
};

// 127.group.0.(index + 1), in host order, for an index below 254: the source
// addresses of one group of attackers.
uint32_t attackAddress(int group, int index);

} // namespace soak
