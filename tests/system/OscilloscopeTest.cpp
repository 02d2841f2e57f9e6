// An oscilloscope over TCP: settings stored and read back, a block
// measurement fetched with 0x40D after its events, and a short stream of
// records ended by 0x40F.
#include "tests/system/Requests.h"
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace systest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sample n of channel 0 of 20001 at 8 bits and range 8, raw.
uint8_t rawSample(uint64_t n)
{
    const double v = 0.75 * 8.0 * std::sin(2 * kPi * static_cast<double>(n) / 100.0);
    return static_cast<uint8_t>(128 + std::llround(v / 8.0 * 127.0));
}

// The next message that is not the server's keep-alive request.
WireMessage nextEvent(ProtocolClient& client)
{
    for (;;) {
        WireMessage message = client.next();
        if (!(message.kind() == Request && message.command == 0))
            return message;
    }
}

void expectEvent(const WireMessage& message, uint32_t command)
{
    EXPECT_EQ(message.command, command) << message.describe();
    EXPECT_EQ(message.flags, 0xC0) << message.describe();
    EXPECT_EQ(message.status, 0);
    EXPECT_EQ(message.id, 0u);
}

class OscilloscopeOverTcp : public ServerTest {
protected:
    void SetUp() override
    {
        startServer();
        client_ = std::make_unique<ProtocolClient>(connect());
        const WireMessage opened = client_->request(0x102, openPayload(20001));
        ASSERT_EQ(opened.flags, 0x80) << opened.describe() << " " << opened.text();
        expectLog("Client #1 opened oscilloscope: Qorvan QS2-100 (20001)");
    }

    ProtocolClient& client() { return *client_; }

private:
    std::unique_ptr<ProtocolClient> client_;
};

TEST_F(OscilloscopeOverTcp, ABlockMeasurementIsFetchedAfterItsEvents)
{
    const Bytes block = scopeSettings(1, 1e6, 1000, true);
    const WireMessage stored = client().request(0x41A, block);
    EXPECT_EQ(stored.command, 0x41Au);
    EXPECT_EQ(stored.flags, 0x80) << stored.describe();
    EXPECT_TRUE(stored.payload.empty());
    const WireMessage readBack = client().request(0x419);
    EXPECT_EQ(readBack.flags, 0x80);
    EXPECT_EQ(readBack.payload, block);

    std::vector<WireMessage> events;
    const WireMessage started = client().awaitResponse(client().sendRequest(0x40A, block), &events);
    EXPECT_EQ(started.command, 0x40Au);
    EXPECT_EQ(started.flags, 0x80) << started.describe();
    while (events.empty() || events.back().command != 0x40E)
        events.push_back(nextEvent(client()));
    ASSERT_EQ(events.size(), 2u);
    // Triggered by channel 0; then the pre-samples and both channels' raw
    // type (u8) and values.
    expectEvent(events[0], 0x415);
    EXPECT_EQ(events[0].payload,
              ByteBuilder()
                  .blob(ByteBuilder().u8(0).u8(0))
                  .blob(ByteBuilder().u8(1))
                  .blob(ByteBuilder().u8(0))
                  .blob(ByteBuilder().u8(0))
                  .bytes());
    expectEvent(events[1], 0x40E);
    const Bytes channelInfo = ByteBuilder().u32(16).u64(0).u64(128).u64(255).u8(1);
    EXPECT_EQ(events[1].payload, ByteBuilder().blob(ByteBuilder().u64(0)).blob(channelInfo).blob(channelInfo).bytes());

    // Eight samples of channel 0.
    const uint32_t id = client().sendRequest(0x40D, ByteBuilder().u32(0).u32(8).u16(2).u32(1).u8(0x80));
    const WireMessage data = client().awaitResponse(id);
    EXPECT_EQ(data.command, 0x40Du);
    EXPECT_EQ(data.flags, 0x80);
    EXPECT_EQ(data.status, 0);
    EXPECT_EQ(data.id, id);
    ByteBuilder expected;
    expected.u32(8).u16(2).u16(0).u32(0).u32(8);
    for (uint64_t n = 0; n < 8; ++n)
        expected.u8(rawSample(n));
    expected.u32(0).u32(0);
    EXPECT_EQ(data.payload, expected.bytes());
}

// The library ends the stream after three records: 0x40E, the three records
// on the lowest priority, then 0x40F, and nothing after it.
TEST_F(OscilloscopeOverTcp, AShortStreamEndsWithStreamEnded)
{
    simulator("streamlimit 20001 3");
    std::vector<WireMessage> events;
    const WireMessage started =
        client().awaitResponse(client().sendRequest(0x40A, scopeSettings(0, 1e6, 0, false)), &events);
    EXPECT_EQ(started.flags, 0x80) << started.describe();
    while (events.empty() || events.back().command != 0x40F)
        events.push_back(nextEvent(client()));
    ASSERT_EQ(events.size(), 5u);
    expectEvent(events[0], 0x40E);
    for (uint64_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const WireMessage& record = events[1 + k];
        expectEvent(record, 0x416);
        ASSERT_EQ(record.payload.size(), 8u + 8 + 33336 + 8);
        WireReader reader(record.payload);
        EXPECT_EQ(reader.u32(), 33333u);
        EXPECT_EQ(reader.u16(), 2u);
        EXPECT_EQ(reader.u16(), 0u);
        EXPECT_EQ(reader.u32(), 0u);
        EXPECT_EQ(reader.u32(), 33336u);
        Bytes samples;
        for (uint64_t n = k * 33333; n < (k + 1) * 33333; ++n)
            samples.push_back(rawSample(n));
        samples.insert(samples.end(), 3, 0);
        EXPECT_EQ(reader.bytes(33336), samples);
        EXPECT_EQ(reader.u32(), 0u);
        EXPECT_EQ(reader.u32(), 0u);
    }
    expectEvent(events[4], 0x40F);
    EXPECT_TRUE(events[4].payload.empty());

    const WireMessage ping = client().request(0x000);
    EXPECT_EQ(ping.command, 0u);
    EXPECT_EQ(ping.flags, 0x80) << "a message behind the end of the stream: " << ping.describe();
}

} // namespace

namespace {

class StreamingClients : public ServerTest {
protected:
    void SetUp() override { startServer(); }
};

} // namespace

// Clients that reset their connection in the middle of a stream: the records
// that can no longer be written end nothing but the connection, and nothing
// is logged as an error.
TEST_F(StreamingClients, ResetsInTheMiddleOfAStreamAreNoErrors)
{
    simulator("speed 100");
    size_t seen = 0;
    for (int i = 0; i < 20; ++i) {
        NumberedClient client = connectNumbered();
        ASSERT_EQ(client.client.request(0x102, openPayload(20001)).status, 0);
        ASSERT_EQ(client.client.awaitResponse(client.client.sendRequest(0x40A, scopeSettings(0, 1e6, 0, false))).status,
                  0);
        while (client.client.next().command != 0x416) {
        }
        client.client.reset();
        // Client numbers come back: each end is looked for behind the last.
        seen = expectLog("Client #" + std::to_string(client.number) + " disconnected", "info", seen) + 1;
    }
    for (const LogLine& line : server().log())
        EXPECT_NE(line.level, "error") << line.text;
}
