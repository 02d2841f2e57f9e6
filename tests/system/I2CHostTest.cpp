// The I2C host 20004 over TCP: transfers on its EEPROM and the statuses of
// refused requests, byte for byte as the server sends them.
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace systest;

namespace {

constexpr uint16_t kEeprom = 0x50;

// The message as it came over the wire: header, then payload.
Bytes raw(const WireMessage& message)
{
    return systest::message(message.command, message.flags, message.status, message.id, message.payload);
}

// A response without status: flags 0x80.
Bytes response(uint32_t command, uint32_t id, const Bytes& payload)
{
    return systest::message(command, 0x80, 0, id, payload);
}

class I2CHost : public ServerTest {
protected:
    void SetUp() override
    {
        startServer();
        client = std::make_unique<ProtocolClient>(connect());
        const WireMessage opened = client->request(0x104, ByteBuilder().u32(20004).u8(0).str(""));
        ASSERT_EQ(opened.status, 0) << opened.describe();
    }

    void TearDown() override
    {
        client.reset();
        ServerTest::TearDown();
    }

    // Sends the request and checks the whole reply against `expected`, made
    // with the request's id.
    template <typename Expected>
    void expectReply(uint32_t command, const Bytes& payload, Expected expected)
    {
        const uint32_t id = client->sendRequest(command, payload);
        const WireMessage reply = client->awaitResponse(id);
        EXPECT_EQ(raw(reply), expected(id)) << reply.describe();
    }

    std::unique_ptr<ProtocolClient> client;
};

} // namespace

TEST_F(I2CHost, WriteThenReadOnTheEeprom)
{
    // u16 address, u32 n, n bytes (address 0x80, then data), u8 stop.
    expectReply(0x605, ByteBuilder().u16(kEeprom).u32(4).u8(0x80).u8(0xC0).u8(0xC1).u8(0xC2).u8(1),
                [](uint32_t id) { return response(0x605, id, {0x00}); });
    // u16 address, u32 n, n bytes, u32 read length: answered as 0x604 with
    // result 0, the length and the bytes read from 0x80 on.
    expectReply(0x606, ByteBuilder().u16(kEeprom).u32(1).u8(0x80).u32(4), [](uint32_t id) {
        return response(0x604, id, {0x00, 0x04, 0x00, 0x00, 0x00, 0xC0, 0xC1, 0xC2, 0x83});
    });
    // Nobody answers at 0x51: 0x606 with result 2 alone.
    expectReply(0x606, ByteBuilder().u16(0x51).u32(1).u8(0x80).u32(4),
                [](uint32_t id) { return response(0x606, id, {0x02}); });
}

TEST_F(I2CHost, RefusedRequestsAnswerTheirStatus)
{
    const struct {
        const char* what;
        uint32_t command;
        Bytes payload;
        uint16_t status;
        std::string text;
    } cases[] = {
        {"a read beyond a reply", 0x604, ByteBuilder().u16(kEeprom).u32(0x0FFFFFFC).u8(1), 1, "Message to large"},
        {"a read beyond the library's limit", 0x604, ByteBuilder().u16(kEeprom).u32(65537).u8(1), 7, ""},
        {"a short speed", 0x602, ByteBuilder().u32(0), 1, "DataUnpacker: Out of range"},
        {"an unknown command", 0x609, {}, 1, "Unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectReply(c.command, c.payload, [&](uint32_t id) {
            return ByteBuilder()
                .raw(header(c.command, 0x81, c.status, id, static_cast<uint32_t>(c.text.size())))
                .raw(c.text)
                .bytes();
        });
    }
}
