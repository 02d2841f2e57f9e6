/*
 * Drives a non-blocking client socket with poll() and deadlines, so that a server that stalls
 * cannot hold up the calling thread. Requests go out through sendSome(), which reports a full
 * socket apart from an ended connection. Incoming bytes are gathered in a buffer from which whole
 * messages are cut, either by receive() and the calls built on it, or by skim(), which also keeps
 * count of the bytes of a large payload still to be dropped. That count is known to skim() alone,
 * so the two ways of reading must not be mixed on one connection.
 */
#include "bench/soak/AttackConnection.h"

#include "tests/system/FreePorts.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/WireReader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace soak {

using systest::Bytes;
using systest::WireMessage;

namespace {

using Clock = std::chrono::steady_clock;

// The largest payload that skim() keeps: room for any status text.
constexpr uint32_t kKeptPayload = 64 << 10;
constexpr size_t kHeaderSize = 16;

// Whether the descriptor became ready for the events before the deadline.
bool ready(int fd, short events, Clock::time_point deadline)
{
    // A signal restarts the wait with the time that is left, not with the whole of it.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, events, 0};
        // A deadline already passed becomes 0, a mere look; a negative time-out would make poll()
        // wait without end.
        const int count = poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (count < 0 && errno == EINTR)
            continue;
        // An error or a hang-up counts as ready too; the caller's next call on the socket then
        // reports it.
        return count > 0;
    }
}

// The socket is non-blocking, so connect() normally only starts the connection; its outcome is
// known once the socket turns writable.
void connectFrom(int fd, uint32_t source, uint16_t port, std::chrono::milliseconds deadline)
{
    if (!systest::bindSource(fd, ipv4AddressToString(source)))
        throw std::runtime_error("cannot bind " + ipv4AddressToString(source) + ": " + std::strerror(errno));
    const sockaddr_in server = systest::loopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    int error = 0;
    socklen_t size = sizeof error;
    if (!ready(fd, POLLOUT, Clock::now() + deadline))
        throw std::runtime_error("connect took longer than " + std::to_string(deadline.count()) + " ms");
    // A failed connect makes the socket writable as well, so only this error code tells success
    // from failure.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0)
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(error));
    const int on = 1;
    // Small requests go out at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

// Group 3 and index 4 give 127.3.0.5. The index limit keeps the last number within 1 to 254; the
// group has to fit in one byte, or it would change the leading 127.
uint32_t attackAddress(int group, int index)
{
    if (index < 0 || index >= 254)
        throw std::out_of_range("attacker index " + std::to_string(index));
    return 127u << 24 | static_cast<uint32_t>(group) << 16 | static_cast<uint32_t>(index + 1);
}

AttackConnection::AttackConnection(uint32_t source, uint16_t port, std::chrono::milliseconds deadline)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket() failed: ") + std::strerror(errno));
    try {
        // The destructor does not run for an object whose constructor throws, so the socket is
        // closed here.
        connectFrom(fd_, source, port, deadline);
    } catch (...) {
        close();
        throw;
    }
}

AttackConnection::~AttackConnection()
{
    close();
}

// The buffer, the bytes still to skip and the next id describe one place in the stream and move
// with the descriptor. The source is left with -1, so its destructor closes nothing.
AttackConnection::AttackConnection(AttackConnection&& other) noexcept
    : fd_(other.fd_), skipping_(other.skipping_), nextId_(other.nextId_), buffer_(std::move(other.buffer_))
{
    other.fd_ = -1;
}

AttackConnection& AttackConnection::operator=(AttackConnection&& other) noexcept
{
    // Without this test, moving an object onto itself would close its own socket.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        skipping_ = other.skipping_;
        nextId_ = other.nextId_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

void AttackConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<size_t> AttackConnection::sendSome(const uint8_t* data, size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL turns a write to a connection closed by the peer into an error instead of a
        // SIGPIPE that would end the process.
        const ssize_t count = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count >= 0)
            return static_cast<size_t>(count);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return std::nullopt;
    }
}

uint32_t AttackConnection::sendRequest(uint32_t command, const Bytes& payload, std::chrono::milliseconds deadline)
{
    const uint32_t id = nextId_++;
    const Bytes bytes = systest::message(command, systest::Request << 6, 0, id, payload);
    const auto end = Clock::now() + deadline;
    for (size_t sent = 0; sent < bytes.size();) {
        const std::optional<size_t> count = sendSome(bytes.data() + sent, bytes.size() - sent);
        // A full socket is waited for until the common end time. Running out of time throws the
        // same exception as a closed connection; part of the request may have gone out by then, so
        // the stream is no longer usable for another one.
        if (!count || (*count == 0 && !ready(fd_, POLLOUT, end)))
            throw systest::ConnectionClosed();
        sent += *count;
    }
    return id;
}

// The bytes dropped here may end in the middle of a message, so receive() and skim() cannot count
// on finding a header next.
bool AttackConnection::alive()
{
    return readAvailable(false);
}

bool AttackConnection::ended() const
{
    // POLLRDHUP reports the peer's end of stream even while unread data still lies before it.
    pollfd entry{fd_, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool AttackConnection::nudge()
{
    if (ended())
        return false;
    // Writable means room for far more than one header, so none is cut.
    if (!ready(fd_, POLLOUT, Clock::now()))
        return true;
    // This uses up an id, and its reply arrives among the others; awaitResponse() passes over it
    // because the id differs.
    const Bytes bytes = systest::message(0x000, systest::Request << 6, 0, nextId_++, {});
    return sendSome(bytes.data(), bytes.size()).has_value();
}

std::vector<WireMessage> AttackConnection::skim(std::chrono::milliseconds deadline)
{
    std::vector<WireMessage> messages;
    const auto end = Clock::now() + deadline;
    uint8_t chunk[65536];
    // Runs until the deadline even when messages have come, and ends early only when the stream
    // ends or fails. What was gathered until then is returned, not lost to an exception.
    while (ready(fd_, POLLIN, end)) {
        const ssize_t count = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (count <= 0)
            break;
        passOver(chunk, static_cast<size_t>(count), messages);
    }
    return messages;
}

// Works on any cut of the stream: a header or a payload may be spread over several calls, with
// buffer_ and skipping_ carrying the state from one to the next.
void AttackConnection::passOver(const uint8_t* data, size_t size, std::vector<WireMessage>& messages)
{
    while (size > 0) {
        if (skipping_ > 0) {
            const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skipping_, size));
            skipping_ -= dropped;
            data += dropped;
            size -= dropped;
            continue;
        }
        // Only headers and short payloads are kept, so this stays small.
        const size_t taken = std::min(size, kHeaderSize + kKeptPayload);
        buffer_.insert(buffer_.end(), data, data + taken);
        data += taken;
        size -= taken;
        while (std::optional<WireMessage> message = systest::takeMessage(buffer_))
            messages.push_back(std::move(*message));
        if (buffer_.size() < kHeaderSize)
            continue;
        systest::WireReader reader(buffer_);
        reader.bytes(12); // command, flags, status, id
        const uint32_t payloadSize = reader.u32();
        // A short payload that is not complete yet stays in the buffer until more data comes.
        if (payloadSize <= kKeptPayload)
            continue;
        // The header alone, its payload size made 0, stands for the message.
        Bytes header(buffer_.begin(), buffer_.begin() + kHeaderSize);
        std::fill(header.begin() + 12, header.end(), uint8_t{0});
        messages.push_back(*systest::takeMessage(header));
        // With a payload of 100000 bytes and 1016 bytes in the buffer, 1000 of the payload are
        // here and 99000 remain to be skipped. The message is still incomplete at this point, so
        // the difference stays above 0.
        skipping_ = payloadSize - (buffer_.size() - kHeaderSize);
        buffer_.clear();
    }
}

std::optional<WireMessage> AttackConnection::receive(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    for (;;) {
        // The buffer is looked at before the end of the stream is reported, so messages that came
        // ahead of the close are still handed out, one per call.
        const bool open = readAvailable(true);
        if (std::optional<WireMessage> message = systest::takeMessage(buffer_))
            return message;
        if (!open)
            throw systest::ConnectionClosed();
        if (!ready(fd_, POLLIN, end))
            return std::nullopt;
    }
}

std::optional<WireMessage> AttackConnection::request(uint32_t command, const Bytes& payload,
                                                     std::chrono::milliseconds deadline)
{
    // Sending and waiting share one deadline: of 1000 ms, a send that takes 300 ms leaves 700 ms
    // for the response.
    const auto end = Clock::now() + deadline;
    const uint32_t id = sendRequest(command, payload, deadline);
    return awaitResponse(id, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

std::optional<WireMessage> AttackConnection::awaitResponse(uint32_t id, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Each message passed over uses up part of the same deadline. Once it has run out,
        // receive() is called with 0 and only looks at what has already come.
        std::optional<WireMessage> message = receive(std::max(left, std::chrono::milliseconds(0)));
        if (!message || (message->kind() == systest::Response && message->id == id))
            return message;
    }
}

// Reads until the socket has nothing more. Only "would block" means that the connection is still
// open; data read before an end of stream stays in the buffer when it is kept.
bool AttackConnection::readAvailable(bool keep)
{
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t count = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count > 0 && keep)
            buffer_.insert(buffer_.end(), chunk, chunk + count);
        if (count > 0)
            continue;
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace soak
