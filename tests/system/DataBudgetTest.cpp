// Measurement data within what one peer address may hold: a stream whose
// client does not read stops at the budget as at its queue limit, and a 0x40D
// reply larger than the budget is refused, so that the client fetches the
// block in parts. Neither ends the connection.
#include "tests/system/ByteBuilder.h"
#include "tests/system/Requests.h"
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace systest;

namespace {

// 4 MiB for everything one address may make the server hold.
constexpr const char* kLimits = "memoryPerPeer=4194304";

constexpr uint32_t kStart = 0x40A;
constexpr uint32_t kGetData = 0x40D;
constexpr uint32_t kDataInfo = 0x40E;
constexpr uint32_t kStreamEnded = 0x40F;
constexpr uint32_t kRecord = 0x416;

// The library ends the stream by itself after this many records, of 33360
// payload bytes each (1 MHz, channel 0 of 20001): about 33 MB, far more
// than the budget and the sockets' buffers hold, and fewer than the queue
// limit of 2013 records.
constexpr int kStreamLimit = 1000;

class DataBudget : public ServerTest {
protected:
    void SetUp() override { startServer(withLimits(kLimits)); }
};

// The client reads nothing until the library's stream is over whichever way
// (1000 records at 20 times real time take 1.7 s), then everything: the
// stream stopped well before the library's own end, with one 0x40F, and the
// connection still answers.
TEST_F(DataBudget, AStreamThatIsNotReadStopsAtTheBudget)
{
    simulator("speed 20");
    simulator("streamlimit 20001 " + std::to_string(kStreamLimit));
    ProtocolClient client = connect();
    ASSERT_EQ(client.request(0x102, openPayload(20001)).status, 0);
    ASSERT_EQ(client.awaitResponse(client.sendRequest(kStart, scopeSettings(0, 1e6, 0, false))).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    size_t records = 0;
    size_t ends = 0;
    while (ends == 0) {
        const WireMessage message = client.next();
        records += message.command == kRecord ? 1 : 0;
        ends += message.command == kStreamEnded ? 1 : 0;
    }
    EXPECT_GT(records, 0u);
    EXPECT_LT(records, size_t{kStreamLimit});
    const WireMessage ping = client.request(0x000);
    EXPECT_EQ(ping.flags, 0x80) << ping.describe();
}

// 20002's four channels of a block of 2,000,000 samples at 8 bits: a reply of
// 8,000,040 bytes, refused with status 1 and its size; a quarter of it is
// served, and so is the rest, part by part.
TEST_F(DataBudget, ABlockLargerThanTheBudgetIsFetchedInParts)
{
    ProtocolClient client = connect();
    ASSERT_EQ(client.request(0x102, openPayload(20002)).status, 0);
    const Bytes block = scopeSettings(1, 1e6, 2000000, true, {true, true, true, true}, 2);
    std::vector<WireMessage> events;
    ASSERT_EQ(client.awaitResponse(client.sendRequest(kStart, block), &events).status, 0);
    while (events.empty() || events.back().command != kDataInfo)
        events.push_back(client.next());

    const auto fetch = [&](uint32_t start, uint32_t count) {
        return client.awaitResponse(
            client.sendRequest(kGetData, ByteBuilder().u32(start).u32(count).u16(4).u32(4).u8(0xF0)));
    };
    const WireMessage whole = fetch(0, 2000000);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.text(), "Reply of 8000040 bytes exceeds what this peer may hold; fetch it in parts");
    for (uint32_t start = 0; start < 2000000; start += 500000) {
        SCOPED_TRACE(start);
        const WireMessage part = fetch(start, 500000);
        EXPECT_EQ(part.status, 0) << part.text();
        EXPECT_EQ(part.payload.size(), 8u + 4 * (8 + 500000));
    }
}

} // namespace
