// Opening instruments with 0x102, 0x103 and 0x104: keys, refusals, the
// library's statuses as response statuses, and short payloads.
#include "tests/system/Requests.h"
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace systest;

namespace {

const std::string kKey = "QORVAN-SIM";

// Whether the connection holds a worker: without one, 0x100 is not served.
bool holdsWorker(ProtocolClient& client)
{
    const WireMessage reply = client.request(0x200);
    return reply.status == 1 && reply.text() == "Unknown command";
}

} // namespace

namespace systest {

struct OpenCase {
    const char* name;
    uint32_t command;
    Bytes payload;
    std::string log; // after "Client #1 opened "
};

struct RefusedCase {
    const char* name;
    uint32_t command;
    Bytes payload;
    uint16_t status;
    std::string text; // the payload of a status 1
};

void PrintTo(const OpenCase& open, std::ostream* out)
{
    *out << open.name;
}

void PrintTo(const RefusedCase& refused, std::ostream* out)
{
    *out << refused.name;
}

} // namespace systest

using OpenInstrument = ServerCaseTest<OpenCase>;
using RefusedOpen = ServerCaseTest<RefusedCase>;

TEST_P(OpenInstrument, OpensAndCloses)
{
    const OpenCase& open = GetParam();
    ProtocolClient client = connect();
    const WireMessage reply = client.request(open.command, open.payload);
    EXPECT_EQ(reply.command, open.command);
    EXPECT_EQ(reply.flags, 0x80) << reply.describe() << " " << reply.text();
    EXPECT_TRUE(reply.payload.empty());
    expectLog("Client #1 opened " + open.log);

    // The worker now serves every command the connection does not answer itself.
    EXPECT_TRUE(holdsWorker(client));
    const WireMessage list = client.request(0x101);
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.text(), "Unknown command");

    EXPECT_EQ(client.request(0x100).status, 0);
    EXPECT_FALSE(holdsWorker(client));
    // Closed, the instrument can be opened again.
    EXPECT_EQ(connect().request(open.command, open.payload).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Server, OpenInstrument,
    ::testing::Values(OpenCase{"Oscilloscope", 0x102, openPayload(20001), "oscilloscope: Qorvan QS2-100 (20001)"},
                      OpenCase{"Generator", 0x103, openPayload(20003), "generator: Qorvan QG1-40 (20003)"},
                      OpenCase{"I2CHost", 0x104, openPayload(20004), "I2C host: Qorvan QI2C-1 (20004)"},
                      // Method bit 2 with the library's key.
                      OpenCase{"OscilloscopeWithKey", 0x102, openPayload(20002, 2, kKey),
                               "oscilloscope: Qorvan QS4G-250 (20002)"},
                      OpenCase{"GeneratorWithKey", 0x103, openPayload(20002, 2, kKey),
                               "generator: Qorvan QS4G-250 (20002)"},
                      // Bytes behind the key are ignored.
                      OpenCase{"KeyOnlyInstrument", 0x102,
                               ByteBuilder().raw(openPayload(24584, 2, kKey)).raw("trailing"),
                               "oscilloscope: Qorvan QX-10 (24584)"}),
    CaseName());

TEST_P(RefusedOpen, LeavesTheConnectionWithoutWorker)
{
    const RefusedCase& refused = GetParam();
    ProtocolClient client = connect();
    const WireMessage reply = client.request(refused.command, refused.payload);
    EXPECT_EQ(reply.command, refused.command);
    EXPECT_EQ(reply.status, refused.status) << reply.text();
    EXPECT_EQ(reply.flags, 0x81);
    EXPECT_EQ(reply.text(), refused.text);
    EXPECT_FALSE(holdsWorker(client));
    // The connection goes on as before.
    EXPECT_EQ(client.request(0x102, openPayload(20001)).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Server, RefusedOpen,
    ::testing::Values(
        // The library refuses: status 2 for most statuses, 4 for a failed
        // authentication.
        RefusedCase{"UnknownSerial", 0x102, openPayload(12345), 2, ""},
        RefusedCase{"UnservedSerial", 0x102, openPayload(20009), 2, ""},
        RefusedCase{"WrongDeviceType", 0x103, openPayload(20001), 2, ""},
        RefusedCase{"WrongDeviceTypeI2C", 0x104, openPayload(20003), 2, ""},
        RefusedCase{"KeyRequired", 0x102, openPayload(24584), 4, ""},
        RefusedCase{"WrongKey", 0x102, openPayload(24584, 2, "QORVAN-SIX"), 4, ""},
        RefusedCase{"NoKey", 0x102, openPayload(24584, 2), 4, ""},
        RefusedCase{"MethodNotOffered", 0x102, openPayload(20001, 1), 4, ""},
        // Payloads too short for their fields.
        RefusedCase{"EmptyPayload", 0x102, {}, 1, "DataUnpacker: Out of range"},
        RefusedCase{"ThreeBytes", 0x103, {0x21, 0x4E, 0}, 1, "DataUnpacker: Out of range"},
        RefusedCase{"SerialOnly", 0x102, ByteBuilder().u32(20001), 1, "DataUnpacker: Out of range"},
        RefusedCase{"NoKeyLength", 0x102, ByteBuilder().u32(20001).u8(0), 1, "DataUnpacker: Out of range"},
        RefusedCase{"ShortKeyLength", 0x104, ByteBuilder().u32(20004).u8(0).u16(0).u8(0), 1,
                    "DataUnpacker: Out of range"},
        RefusedCase{"KeyShorterThanItsLength", 0x102, ByteBuilder().u32(24584).u8(2).u32(10).raw("QORVAN-SI"), 1,
                    "DataUnpacker: Out of range"},
        RefusedCase{"HugeKeyLength", 0x102, ByteBuilder().u32(24584).u8(2).u32(0xFFFFFFFF).raw("QORVAN-SIM"), 1,
                    "DataUnpacker: Out of range"}),
    CaseName());

namespace {

class LibraryStatus : public ServerTest {
protected:
    void SetUp() override { startServer(); }
};

} // namespace

TEST_F(LibraryStatus, BecomesTheResponseStatus)
{
    ProtocolClient client = connect();
    // -4 invalid value, -2 not supported, -28 (authentication) have their
    // own statuses; every other library status gives 2.
    const std::pair<int, uint16_t> table[] = {{-4, 7}, {-2, 6}, {-28, 4}, {-11, 2}, {-1, 2}, {-27, 2}, {-10001, 2}};
    for (const auto& [libraryStatus, status] : table) {
        SCOPED_TRACE("library status " + std::to_string(libraryStatus));
        simulator("fail LstOpenDeviceProtected " + std::to_string(libraryStatus));
        const WireMessage reply = client.request(0x102, openPayload(20001));
        EXPECT_EQ(reply.status, status);
        EXPECT_TRUE(reply.payload.empty());
        EXPECT_FALSE(holdsWorker(client));
    }
}

TEST_F(LibraryStatus, InstrumentInUseElsewhere)
{
    ProtocolClient owner = connect();
    ProtocolClient other = connect();
    EXPECT_EQ(owner.request(0x104, openPayload(20004)).status, 0);
    const WireMessage busy = other.request(0x104, openPayload(20004));
    EXPECT_EQ(busy.status, 2);
    EXPECT_FALSE(holdsWorker(other));
    EXPECT_EQ(owner.request(0x100).status, 0);
    EXPECT_EQ(other.request(0x104, openPayload(20004)).status, 0);
}

TEST_F(LibraryStatus, FailedWorkerClosesItsInstrument)
{
    // The instrument opens, but its worker cannot be made: the instrument
    // must be closed again, so that it can be opened once more.
    ProtocolClient client = connect();
    simulator("fail ObjSetEventEvent -1");
    EXPECT_EQ(client.request(0x102, openPayload(20001)).status, 2);
    EXPECT_FALSE(holdsWorker(client));
    EXPECT_EQ(client.request(0x102, openPayload(20001)).status, 0);
}

TEST_F(LibraryStatus, EndOfConnectionClosesItsInstrument)
{
    // A worker without a session goes with its connection, and its
    // instrument is closed with it.
    NumberedClient owner = connectNumbered();
    ProtocolClient other = connect();
    EXPECT_EQ(owner.client.request(0x102, openPayload(20001)).status, 0);
    EXPECT_EQ(other.request(0x102, openPayload(20001)).status, 2);
    owner.client.close();
    expectLog("Client #" + std::to_string(owner.number) + " disconnected");
    EXPECT_EQ(other.request(0x102, openPayload(20001)).status, 0);
}

TEST_F(LibraryStatus, InstrumentEventsReachTheClient)
{
    // Events the worker does not serve itself come as 0x300 {event, value},
    // in the library's order.
    ProtocolClient client = connect();
    EXPECT_EQ(client.request(0x104, openPayload(20004)).status, 0);
    simulator("event 20004 4 9 77");
    simulator("event 20004 4 12 0xFFFFFFFF");
    for (const auto& [event, value] : {std::pair<uint32_t, uint32_t>{9, 77}, {12, 0xFFFFFFFF}}) {
        const WireMessage message = client.next();
        EXPECT_EQ(message.command, 0x300u);
        EXPECT_EQ(message.flags, 0xC0);
        EXPECT_EQ(message.id, 0u);
        EXPECT_EQ(message.payload, ByteBuilder().u32(event).u32(value).bytes());
    }
}
