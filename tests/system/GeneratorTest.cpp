// A generator over the wire: settings stored, reported and applied, the
// generator started and stopped, and its events as the client receives them.
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

using namespace systest;

namespace {

uint64_t f64(double value)
{
    return std::bit_cast<uint64_t>(value);
}

// The message as it came over the wire: header, then payload.
Bytes raw(const WireMessage& message)
{
    Bytes bytes = header(message.command, message.flags, message.status, message.id,
                         static_cast<uint32_t>(message.payload.size()));
    bytes.insert(bytes.end(), message.payload.begin(), message.payload.end());
    bytes[5] = message.reserved;
    return bytes;
}

Bytes concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes emptyResponse(uint32_t command, uint32_t id)
{
    return header(command, 0x80, 0, id, 0);
}

// A sine of 1000 Hz, amplitude 1.5 with auto ranging, offset 0.5, phase
// 0.25, symmetry 0.375, continuous; then trigger input and output enabled
// with kind 1 and event 2.
Bytes settingsRequest()
{
    ByteBuilder record;
    record.u64(1).u8(0).u8(1).u8(0).u64(f64(1.5)).u8(1).u32(0).u64(f64(1000.0)).u8(0);
    record.u64(f64(0.5)).u64(f64(0.25)).u64(f64(0.375)).u64(0).u32(0);
    record.u64(f64(1e-4)).u64(f64(1e-8)).u64(f64(1e-8)).u64(1).u64(1);
    return ByteBuilder()
        .blob(record)
        .u32(2).u8(1).u8(1)
        .u32(2).u8(1).u8(2);
}

// The 0x523 reply for those settings, state and trigger settings written out.
Bytes settingsReport(uint8_t running)
{
    ByteBuilder record;
    record.u8(0).u64(1).u64(1).u64(1).u8(1).u8(0).u8(0).u64(f64(1.5)).u8(0);
    record.u64(f64(1000.0)).u64(f64(0.0)).u64(f64(0.5)).u64(f64(0.25)).u64(f64(0.375));
    record.u64(f64(1e-4)).u64(f64(1e-8)).u64(f64(1e-8)).u64(0);
    return ByteBuilder()
        .blob(record)
        .u32(3).u8(running).u8(0).u8(1)
        .u32(2).u8(1).u8(1)
        .u32(2).u8(1).u8(2);
}

class Generator : public ServerTest {
protected:
    void SetUp() override { startServer(); }
};

} // namespace

TEST_F(Generator, SettingsStartStatusAndEventsOnTheWire)
{
    ProtocolClient client = connect();
    uint32_t id = client.sendRequest(0x103, ByteBuilder().u32(20003).u8(0).u32(0));
    EXPECT_EQ(raw(client.awaitResponse(id)), emptyResponse(0x103, id));
    expectLog("Client #1 opened generator: Qorvan QG1-40 (20003)");

    id = client.sendRequest(0x524, settingsRequest());
    EXPECT_EQ(raw(client.awaitResponse(id)), emptyResponse(0x524, id));
    const Bytes stored = settingsReport(0);
    id = client.sendRequest(0x523);
    EXPECT_EQ(raw(client.awaitResponse(id)), concat(header(0x523, 0x80, 0, id, uint32_t(stored.size())), stored));

    id = client.sendRequest(0x507, settingsRequest());
    EXPECT_EQ(raw(client.awaitResponse(id)), emptyResponse(0x507, id));
    id = client.sendRequest(0x521);
    EXPECT_EQ(raw(client.awaitResponse(id)), concat(header(0x521, 0x80, 0, id, 4), ByteBuilder().u32(1)));
    const Bytes running = settingsReport(1);
    id = client.sendRequest(0x523);
    EXPECT_EQ(raw(client.awaitResponse(id)), concat(header(0x523, 0x80, 0, id, uint32_t(running.size())), running));

    // The range the amplitude moves to comes before the response.
    id = client.sendRequest(0x50B, ByteBuilder().u64(f64(5.0)));
    std::vector<WireMessage> before;
    EXPECT_EQ(raw(client.awaitResponse(id, &before)), emptyResponse(0x50B, id));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(raw(before[0]), concat(header(0x522, 0xC0, 0, 0, 4), ByteBuilder().u32(2)));

    // Another program takes control of the generator.
    simulator("controllable 20003 0");
    EXPECT_EQ(raw(client.next()), concat(header(0x516, 0xC0, 0, 0, 1), ByteBuilder().u8(0)));
    id = client.sendRequest(0x50B, ByteBuilder().u64(f64(1.0)));
    EXPECT_EQ(raw(client.awaitResponse(id)), header(0x50B, 0x81, 2, id, 0));
    id = client.sendRequest(0x508);
    EXPECT_EQ(raw(client.awaitResponse(id)), header(0x508, 0x81, 2, id, 0));

    simulator("controllable 20003 1");
    EXPECT_EQ(raw(client.next()), concat(header(0x516, 0xC0, 0, 0, 1), ByteBuilder().u8(1)));
    id = client.sendRequest(0x508);
    EXPECT_EQ(raw(client.awaitResponse(id)), emptyResponse(0x508, id));
    id = client.sendRequest(0x521);
    EXPECT_EQ(raw(client.awaitResponse(id)), concat(header(0x521, 0x80, 0, id, 4), ByteBuilder().u32(0)));

    // A request cut short is answered with the reader's text.
    id = client.sendRequest(0x50C, ByteBuilder().u8(1).u32(0));
    const Bytes text = ByteBuilder().raw("DataUnpacker: Out of range");
    EXPECT_EQ(raw(client.awaitResponse(id)), concat(header(0x50C, 0x81, 1, id, uint32_t(text.size())), text));
}
