#pragma once

#include "tests/system/ByteBuilder.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace systest {

// Message kinds, as they stand in bits 6-7 of the flags.
enum Kind : uint8_t { Request = 1, Response = 2, Event = 3 };

// Deadline for a reply that must come; only a fault reaches it.
constexpr std::chrono::milliseconds kReplyDeadline{30000};

// One received message, header fields as they came.
struct WireMessage {
    uint32_t command = 0;
    uint8_t flags = 0;
    uint8_t reserved = 0;
    uint16_t status = 0;
    uint32_t id = 0;
    Bytes payload;

    uint8_t kind() const { return flags >> 6; }
    std::string text() const { return std::string(payload.begin(), payload.end()); }
    std::string describe() const;
};

// The server ended the connection while a message was awaited.
class ConnectionClosed : public std::runtime_error {
public:
    ConnectionClosed() : std::runtime_error("the server closed the connection") {}
};

// The first whole message of a received stream, taken out of the buffer;
// nothing while the buffer holds less.
std::optional<WireMessage> takeMessage(Bytes& buffer);

// A client of the protocol written from the wire format alone: it sends bytes
// built by hand and cuts the received stream into messages itself.
class ProtocolClient {
public:
    // Connects to 127.0.0.1:port (Nagle's delay off), from the source address
    // of the loopback network when one is given, with a receive buffer of
    // that size when one is given.
    explicit ProtocolClient(uint16_t port, const std::string& source = {}, int receiveBuffer = 0);
    ~ProtocolClient();
    ProtocolClient(ProtocolClient&& other) noexcept;
    ProtocolClient& operator=(ProtocolClient&& other) noexcept;
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    uint16_t localPort() const { return localPort_; }

    // Writes the bytes in one send call.
    void send(const Bytes& bytes);
    // A whole message: header of the kind (status bit set when status is not 0), then the payload.
    void sendMessage(uint8_t kind, uint32_t command, uint32_t id, const Bytes& payload = {}, uint16_t status = 0);
    // A request with the next id of this client; the id.
    uint32_t sendRequest(uint32_t command, const Bytes& payload = {});

    // The next message, or nothing when none came before the deadline.
    // Throws ConnectionClosed when the server ended the connection.
    std::optional<WireMessage> receive(std::chrono::milliseconds deadline = kReplyDeadline);
    // The next message; throws when none comes.
    WireMessage next();
    // Sends a request and returns the next message, which must be its response.
    WireMessage request(uint32_t command, const Bytes& payload = {});
    // The response with this id; messages that come before it (events,
    // keep-alive requests) are appended to `others` when given.
    WireMessage awaitResponse(uint32_t id, std::vector<WireMessage>* others = nullptr);
    // The same within a deadline for the whole wait: nothing when the
    // response did not come by then.
    std::optional<WireMessage> awaitResponse(uint32_t id, std::chrono::milliseconds deadline,
                                             std::vector<WireMessage>* others = nullptr);
    // Waits until the server ends the connection; false at the deadline. The
    // bytes that came before the end are stored in `received` when given.
    bool waitForClose(std::chrono::milliseconds deadline = kReplyDeadline, Bytes* received = nullptr);
    // Ends the sending direction (the peer reads the end of the stream);
    // replies can still be read.
    void shutdownSending();
    void close();
    // Ends the connection with a reset instead of an orderly close (SO_LINGER
    // with a time of 0), as a peer that crashes or loses its network does.
    void reset();

private:
    std::optional<WireMessage> takeMessage();
    // One read into the buffer; false when nothing came before the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    uint16_t localPort_ = 0;
    uint32_t nextId_ = 0x5A000001;
    Bytes buffer_;
};

} // namespace systest
