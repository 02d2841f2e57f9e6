// The receive side of a message connection over a socket pair: framing,
// header checks and the refusal of an oversized message. The input's first
// byte sets the size of the pieces in which the rest, a peer's byte stream,
// reaches the socket; every piece is read off before the next is sent.
//
// Checks: each delivered message is, header and payload byte for byte, the
// next message of the stream as the wire format cuts it, and no complete one
// is left out; a header that announces more than the largest payload ends
// the connection with "Message to large"; the end of the stream ends it with
// "bytesRead == 0". A message whose reserved byte is 0xCB makes the callback
// throw, which must end the step without losing the message (leak check).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Connection.h"
#include "platform/Message.h"
#include "platform/MessageConnectionIOHandler.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Qorvan::ZAMP::MessageConnectionIOHandler;

constexpr uint8_t throwingReserved = 0xCB;

MessageHeader headerAt(const uint8_t* stream, size_t offset)
{
    MessageHeader header;
    std::memcpy(&header, stream + offset, sizeof header);
    return header;
}

// How the stream ends as the wire format cuts it.
struct Framing {
    size_t complete = 0; // the end of the last whole message that is delivered
    std::string error;   // what ends the connection
};

Framing expectedFraming(const uint8_t* stream, size_t size)
{
    Framing framing;
    for (;;) {
        if (size - framing.complete < sizeof(MessageHeader)) {
            framing.error = "bytesRead == 0";
            return framing;
        }
        const MessageHeader header = headerAt(stream, framing.complete);
        if (header.payloadSize > Message::maxPayloadSize) {
            framing.error = "Message to large";
            return framing;
        }
        if (size - framing.complete - sizeof header < header.payloadSize) {
            framing.error = "bytesRead == 0";
            return framing;
        }
        framing.complete += sizeof header + header.payloadSize;
        if (header.reserved == throwingReserved) {
            framing.error = "callback";
            return framing;
        }
    }
}

struct Stream {
    const uint8_t* bytes;
    size_t size;
    size_t delivered = 0; // the end of the last message delivered
};

void onMessage(void* context, Message* message)
{
    Stream& stream = *static_cast<Stream*>(context);
    fuzzCheck(stream.size - stream.delivered >= sizeof(MessageHeader), "a message without a whole header");
    const MessageHeader header = headerAt(stream.bytes, stream.delivered);
    fuzzCheck(header.payloadSize <= Message::maxPayloadSize, "an oversized message was delivered");
    fuzzCheck(message->size() == sizeof header + header.payloadSize, "a message of another size");
    fuzzCheck(stream.size - stream.delivered >= message->size(), "a message before its payload arrived");
    fuzzCheck(std::memcmp(message->data(), stream.bytes + stream.delivered, message->size()) == 0,
              "a message that differs from the stream");
    stream.delivered += message->size();
    if (header.reserved == throwingReserved)
        throw std::runtime_error("callback");
}

int bytesWaiting(int fd)
{
    int count = 0;
    fuzzCheck(ioctl(fd, FIONREAD, &count) == 0, "FIONREAD");
    return count;
}

// Receive steps while bytes wait; every step must take at least one.
void drain(MessageConnectionIOHandler& handler, int fd)
{
    for (int waiting = bytesWaiting(fd); waiting > 0;) {
        handler.onReadable();
        const int left = bytesWaiting(fd);
        fuzzCheck(left < waiting, "a receive step that read nothing");
        waiting = left;
    }
}

// Feeds the stream and answers what ended the connection.
std::string receive(MessageConnectionIOHandler& handler, int fd, int peer, Stream& stream, size_t piece)
{
    try {
        for (size_t sent = 0; sent < stream.size;) {
            const ssize_t n = ::send(peer, stream.bytes + sent, std::min(piece, stream.size - sent), MSG_NOSIGNAL);
            fuzzCheck(n > 0, "sending to the socket pair");
            sent += size_t(n);
            drain(handler, fd);
        }
        ::shutdown(peer, SHUT_WR);
        handler.onReadable();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "nothing";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Stream stream{data + 1, size - 1};
    const size_t piece = size_t{data[0]} + 1;
    int fds[2];
    fuzzCheck(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    std::string error;
    {
        auto* connection = new Connection(fds[0]);
        connection->setBlocking(false);
        MessageConnectionIOHandler handler(connection, onMessage, &stream);
        error = receive(handler, fds[0], fds[1], stream, piece);
    }
    ::close(fds[1]);

    const Framing expected = expectedFraming(stream.bytes, stream.size);
    fuzzCheck(stream.delivered == expected.complete, "not every whole message was delivered");
    fuzzCheck(error == expected.error, "the connection ended for another reason");
    return 0;
}
