// Cutting the received byte stream into messages: headers and payloads split
// over many writes, several messages in one write, an oversized announcement.
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace systest;

namespace {

const Bytes kZolma = {'Z', 'O', 'L', 'M', 'A'};

// A request header and its payload.
Bytes requestBytes(uint32_t command, uint32_t id, const Bytes& payload = {})
{
    return message(command, 0x40, 0, id, payload);
}

Bytes slice(const Bytes& bytes, size_t from, size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

void settle()
{
    // Long enough for the segments to arrive one by one, most of the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class Framing : public ServerTest {
protected:
    void SetUp() override { startServer(); }
};

} // namespace

TEST_F(Framing, HeaderOneBytePerWrite)
{
    ProtocolClient client = connect();
    const Bytes request = requestBytes(0x001, 0x11);
    for (size_t i = 0; i < 15; ++i) {
        client.send(slice(request, i, 1));
        settle();
    }
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(200))) << "answered before the header was complete";
    client.send(slice(request, 15, 1));
    const WireMessage reply = client.next();
    EXPECT_EQ(reply.id, 0x11u);
    EXPECT_EQ(reply.payload, kZolma);
}

TEST_F(Framing, PayloadOverSeveralWrites)
{
    ProtocolClient client = connect();
    // An ignored payload of 10 bytes in three pieces, the last one sent
    // together with the next request.
    const Bytes request = requestBytes(0x001, 0x21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    client.send(slice(request, 0, 20));
    settle();
    client.send(slice(request, 20, 3));
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(200))) << "answered before the payload was complete";
    client.send(ByteBuilder().raw(slice(request, 23, 3)).raw(requestBytes(0x109, 0x22)));

    const WireMessage first = client.next();
    EXPECT_EQ(first.id, 0x21u);
    EXPECT_EQ(first.payload, kZolma);
    const WireMessage second = client.next();
    EXPECT_EQ(second.id, 0x22u);
    EXPECT_EQ(second.payload, Bytes{0x00});
}

TEST_F(Framing, ManyRequestsInOneWrite)
{
    ProtocolClient client = connect();
    ByteBuilder all;
    for (uint32_t i = 0; i < 100; ++i)
        all.raw(requestBytes(i % 2 == 0 ? 0x001 : 0x10B, 0x100 + i));
    client.send(all);
    for (uint32_t i = 0; i < 100; ++i) {
        const WireMessage reply = client.next();
        ASSERT_EQ(reply.id, 0x100 + i) << "replies must keep the order of the requests";
        EXPECT_EQ(reply.command, i % 2 == 0 ? 0x001u : 0x10Bu);
        EXPECT_EQ(reply.status, i % 2 == 0 ? 0 : 3);
    }
}

TEST_F(Framing, LargePayload)
{
    ProtocolClient client = connect();
    const Bytes payload(3 << 20, 0xA5);
    client.send(requestBytes(0x001, 0x31, payload));
    const WireMessage reply = client.next();
    EXPECT_EQ(reply.id, 0x31u);
    EXPECT_EQ(reply.payload, kZolma);
}

TEST_F(Framing, OversizedAnnouncementEndsTheConnection)
{
    NumberedClient big = connectNumbered();
    ProtocolClient bystander = connect();

    // One byte more than the largest payload there is.
    big.client.send(header(0x001, 0x40, 0, 0x41, 0x10000001));
    Bytes received;
    EXPECT_TRUE(big.client.waitForClose(kReplyDeadline, &received));
    EXPECT_TRUE(received.empty());
    expectLog("Client #" + std::to_string(big.number) + " disconnected");

    // Nothing else is disturbed.
    EXPECT_EQ(bystander.request(0x001).payload, kZolma);
    EXPECT_EQ(connect().request(0x001).payload, kZolma);
}

TEST_F(Framing, RequestsBeforeTheEndOfTheStreamAreServed)
{
    // The last requests and the end of the stream arrive together: all of
    // them are served before the connection ends.
    NumberedClient client = connectNumbered();
    client.client.send(ByteBuilder()
                           .raw(requestBytes(0x101, 0x51))
                           .raw(requestBytes(0x107, 0x52))
                           .raw(requestBytes(0x001, 0x53))
                           .raw(requestBytes(0x109, 0x54)));
    client.client.shutdownSending();
    std::vector<WireMessage> replies;
    for (uint32_t id = 0x51; id <= 0x54; ++id) {
        replies.push_back(client.client.next());
        EXPECT_EQ(replies.back().id, id);
        EXPECT_EQ(replies.back().status, 0) << replies.back().text();
    }
    EXPECT_TRUE(client.client.waitForClose());
    ASSERT_EQ(replies[1].payload.size(), 4u);
    const uint32_t session = WireReader(replies[1].payload).u32();
    const std::string number = std::to_string(client.number);
    const size_t detached = expectLog("Client #" + number + " detached " + sessionText(session));
    expectLog("Client #" + number + " disconnected", "info", detached);
    EXPECT_EQ(connect().request(0x106, ByteBuilder().u32(session)).payload, ByteBuilder().u32(1).bytes());
}
