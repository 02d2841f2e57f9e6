/*
 * Speaks the message protocol over one blocking TCP socket. Receiving rests on two steps: readSome
 * appends what has arrived to buffer_, and takeMessage cuts whole messages off its front. receive
 * loops over both until its deadline, and next, request and awaitResponse add the matching of
 * replies on top. Nothing is locked, so a client belongs to one thread at a time.
 */
#include "tests/system/ProtocolClient.h"

#include "tests/system/FreePorts.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/WireReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace systest {

std::string WireMessage::describe() const
{
    std::ostringstream text;
    text << "message command 0x" << std::hex << command << " flags 0x" << static_cast<int>(flags) << std::dec
         << " status " << status << " id 0x" << std::hex << id << std::dec << " payload " << payload.size()
         << " bytes";
    return text.str();
}

ProtocolClient::ProtocolClient(uint16_t port, const std::string& source, int receiveBuffer)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket() failed");
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // the socket itself.
    if (!source.empty() && !bindSource(fd_, source)) {
        ::close(fd_);
        throw std::runtime_error("cannot bind to " + source);
    }
    // Set before connect, because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in address = loopbackAddress(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, as close may overwrite errno.
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error));
    }
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    localPort_ = systest::localPort(fd_);
}

ProtocolClient::~ProtocolClient()
{
    close();
}

// The source is left with -1, so that its destructor does not close the descriptor now owned here.
ProtocolClient::ProtocolClient(ProtocolClient&& other) noexcept
    : fd_(other.fd_), localPort_(other.localPort_), nextId_(other.nextId_), buffer_(std::move(other.buffer_))
{
    other.fd_ = -1;
}

ProtocolClient& ProtocolClient::operator=(ProtocolClient&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        localPort_ = other.localPort_;
        nextId_ = other.nextId_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

void ProtocolClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    fd_ = -1;
}

void ProtocolClient::reset()
{
    if (fd_ >= 0) {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

void ProtocolClient::shutdownSending()
{
    shutdown(fd_, SHUT_WR);
}

void ProtocolClient::send(const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes; the loop goes on from there. MSG_NOSIGNAL turns
        // a peer that has gone into an error instead of a SIGPIPE that would end the process.
        const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw ConnectionClosed();
        sent += static_cast<size_t>(count);
    }
}

void ProtocolClient::sendMessage(uint8_t kind, uint32_t command, uint32_t id, const Bytes& payload, uint16_t status)
{
    // A Response (2) with status 5 gives 2 << 6 | 1 = 0x81, a Request (1) with status 0 gives
    // 0x40.
    const uint8_t flags = static_cast<uint8_t>(kind << 6 | (status != 0 ? 1 : 0));
    send(message(command, flags, status, id, payload));
}

uint32_t ProtocolClient::sendRequest(uint32_t command, const Bytes& payload)
{
    const uint32_t id = nextId_++;
    sendMessage(Request, command, id, payload);
    return id;
}

std::optional<WireMessage> takeMessage(Bytes& buffer)
{
    if (buffer.size() < 16)
        return std::nullopt;
    WireReader reader(buffer);
    WireMessage message;
    message.command = reader.u32();
    message.flags = reader.u8();
    message.reserved = reader.u8();
    message.status = reader.u16();
    message.id = reader.u32();
    const uint32_t size = reader.u32();
    // Nothing has been erased yet, so an incomplete message stays whole in the buffer and its
    // header is parsed again after the next read. A size of 100 needs 116 bytes held.
    if (reader.remaining() < size)
        return std::nullopt;
    message.payload = reader.bytes(size);
    buffer.erase(buffer.begin(), buffer.begin() + 16 + size);
    return message;
}

std::optional<WireMessage> ProtocolClient::takeMessage()
{
    return systest::takeMessage(buffer_);
}

bool ProtocolClient::readSome(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{fd_, POLLIN, 0};
        // Clamped because poll takes a negative time-out as no limit. With the deadline past,
        // bytes that are already there are still read.
        const int ready = poll(&fd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        uint8_t chunk[65536];
        const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 is the peer's orderly end, a negative count an error such as a reset; a time-out
        // returns false instead.
        if (count <= 0)
            throw ConnectionClosed();
        buffer_.insert(buffer_.end(), chunk, chunk + count);
        return true;
    }
}

std::optional<WireMessage> ProtocolClient::receive(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The buffer comes first: one read can bring several messages, and those already held are
        // handed out before the end of the connection is reported.
        if (std::optional<WireMessage> message = takeMessage())
            return message;
        if (!readSome(end))
            return std::nullopt;
    }
}

WireMessage ProtocolClient::next()
{
    std::optional<WireMessage> message = receive();
    if (!message)
        throw std::runtime_error("no message came");
    return std::move(*message);
}

WireMessage ProtocolClient::request(uint32_t command, const Bytes& payload)
{
    const uint32_t id = sendRequest(command, payload);
    WireMessage reply = next();
    // An event that arrives before the response fails the call too; awaitResponse passes over such
    // messages.
    if (reply.kind() != Response || reply.id != id)
        throw std::runtime_error("expected the response to a request, got " + reply.describe());
    return reply;
}

WireMessage ProtocolClient::awaitResponse(uint32_t id, std::vector<WireMessage>* others)
{
    std::optional<WireMessage> response = awaitResponse(id, kReplyDeadline, others);
    if (!response)
        throw std::runtime_error("no message came");
    return std::move(*response);
}

std::optional<WireMessage> ProtocolClient::awaitResponse(uint32_t id, std::chrono::milliseconds deadline,
                                                         std::vector<WireMessage>* others)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Each receive gets only the time that is left, so other messages do not prolong the wait.
        std::optional<WireMessage> message = receive(std::max(left, std::chrono::milliseconds(0)));
        if (!message || (message->kind() == Response && message->id == id))
            return message;
        // Without a list the message is lost, since it has already left the buffer.
        if (others != nullptr)
            others->push_back(std::move(*message));
    }
}

bool ProtocolClient::waitForClose(std::chrono::milliseconds deadline, Bytes* received)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    try {
        while (readSome(end)) {
        }
    } catch (const ConnectionClosed&) {
        // This includes bytes left over from earlier receives, and buffer_ keeps them as well.
        if (received != nullptr)
            *received = buffer_;
        return true;
    }
    if (received != nullptr)
        *received = buffer_;
    return false;
}

} // namespace systest
