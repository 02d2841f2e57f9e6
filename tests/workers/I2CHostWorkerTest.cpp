/*
 * Sends hand-built byte payloads to an I2CHostWorker and compares the answers byte for byte, with
 * simulate() arranging failures in the library calls underneath. The payload builders lay out a
 * request, requestOf wraps it, serve returns the payload of the answer, and failure and
 * failureText return what was thrown instead. State carries over between the requests of one test:
 * the stored settings, the host's speed and the eeprom's read pointer. Several tests therefore use
 * a one-byte eeprom read as a check, since the byte it returns shows whether an earlier write
 * reached the bus.
 */
#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/I2CHost.h"
#include "instrument/LibraryStatus.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/WorkerFixture.h"
#include "tests/workers/Wire.h"
#include "workers/I2CHostWorker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Transfers to it answer result 1. It is also the first of the two internal addresses, 0x2C and
// 0x2D, in the information answer.
constexpr uint16_t internalAddress = 0x2C;
constexpr uint16_t bitErrorAddress = 0x7E;
// No device acknowledges here, so even an empty write answers result 2.
constexpr uint16_t nobody = 0x51;
// The first byte written sets the read pointer and further bytes are stored from there. A cell
// nobody wrote reads as its own address, so a read of 0x13 tells that the pointer stood at 0x13.
constexpr uint16_t eeprom = 0x50;

// Appends the bit pattern of the double, so comparisons are exact to the last bit. Returns the
// same wire for chaining.
Wire& f64(Wire& wire, double value)
{
    return wire.u64(std::bit_cast<uint64_t>(value));
}

Wire speedPayload(double speed)
{
    Wire wire;
    return f64(wire, speed);
}

// Seven bytes: address, length and the stop flag, in that order.
Wire readPayload(uint16_t address, uint32_t length, uint8_t stop = 1)
{
    return Wire().u16(address).u32(length).u8(stop);
}

// The count is taken from the data and so always matches it; payloads with a wrong count have to
// be built by hand.
Wire writePayload(uint16_t address, const Bytes& data, uint8_t stop = 1)
{
    Wire wire = Wire().u16(address).u32(static_cast<uint32_t>(data.size()));
    for (const uint8_t byte : data)
        wire.u8(byte);
    return wire.u8(stop);
}

// Same start as a write, but the read length stands where a write has its stop flag.
Wire writeReadPayload(uint16_t address, const Bytes& data, uint32_t length)
{
    Wire wire = Wire().u16(address).u32(static_cast<uint32_t>(data.size()));
    for (const uint8_t byte : data)
        wire.u8(byte);
    return wire.u32(length);
}

// The successful read response: result 0, the length, the bytes.
Bytes readAnswer(const Bytes& data)
{
    Wire wire = Wire().u8(0).u32(static_cast<uint32_t>(data.size()));
    for (const uint8_t byte : data)
        wire.u8(byte);
    return wire.bytes();
}

// A worker on the I2C host 20004, attached to client 3.
class I2CHostWorkerTest : public WorkerTest {
protected:
    // The base fixture is set up first because keep, open and addClient are used right after it.
    // The client must be attached before a test limits its room for replies.
    void SetUp() override
    {
        WorkerTest::SetUp();
        worker = &keep(new I2CHostWorker(open<LibQorvan::I2CHost>(20004, QV_DEVICETYPE_I2CHOST)));
        client = &addClient(3);
        worker->attachClient(client);
    }

    static std::unique_ptr<Message> requestOf(uint32_t command, const Wire& payload)
    {
        return std::unique_ptr<Message>(
            Message::createRequest(command, static_cast<uint32_t>(payload.size()), payload.bytes().data()));
    }

    // Serves the request and checks that the answer is a plain response to
    // it with that command; its payload.
    Bytes serve(uint32_t command, const Wire& payload, uint32_t responseCommand)
    {
        // The checks do not stop the test, and an exception from the worker is not caught here, so
        // a request expected to fail belongs in failure or failureText.
        const std::unique_ptr<Message> req = requestOf(command, payload);
        const std::unique_ptr<Message> response = worker->handleRequest(*req);
        EXPECT_EQ(responseCommand, response->command()) << std::hex << "request 0x" << command;
        EXPECT_EQ(req->id(), response->id());
        EXPECT_EQ(MessageKind::Response, response->kind());
        EXPECT_FALSE(response->hasStatus());
        // Copied out because the response is destroyed on return.
        return Bytes(response->payload(), response->payload() + response->payloadSize());
    }
    // For commands answered under their own number. The exceptions are 0x600 and 0x603, answered
    // as 0x601, and a successful 0x606, answered as 0x604.
    Bytes serve(uint32_t command, const Wire& payload = Wire()) { return serve(command, payload, command); }

    // The library status of the exception the request fails with; 0 when it
    // does not fail with one.
    int32_t failure(uint32_t command, const Wire& payload = Wire())
    {
        const std::unique_ptr<Message> req = requestOf(command, payload);
        try {
            // Only the library's exception is turned into a status; another type, such as
            // std::out_of_range, leaves this helper and fails the test.
            worker->handleRequest(*req);
        } catch (const LibQorvan::Exception& error) {
            return error.status();
        }
        return 0;
    }

    // What the request fails with, as std::runtime_error or std::out_of_range.
    template <typename E>
    std::string failureText(uint32_t command, const Wire& payload = Wire())
    {
        const std::unique_ptr<Message> req = requestOf(command, payload);
        return errorText<E>([&] { worker->handleRequest(*req); });
    }

    // Reassembles the double from its least significant byte upwards: 1e6 arrives as 00 00 00 00
    // 80 84 2E 41. The loop is bounded by the payload as well, since the size check before it does
    // not stop a short one from getting here.
    static double speedOf(const Bytes& payload)
    {
        EXPECT_EQ(8u, payload.size());
        uint64_t bits = 0;
        for (size_t i = 0; i < 8 && i < payload.size(); ++i)
            bits |= uint64_t{payload[i]} << (8 * i);
        return std::bit_cast<double>(bits);
    }
    Bytes storedSettings() { return serve(0x607); }
    // The stored form is a blob: a length of 8, then the speed.
    static Bytes settingsOf(double speed) { return Wire().blob(speedPayload(speed)).bytes(); }

    I2CHostWorker* worker = nullptr;
    FakeClient* client = nullptr;
};

TEST_F(I2CHostWorkerTest, TheInformationIsAnsweredAs0x601)
{
    const Wire record = Wire()
                            .u32(20004)
                            .u32(31)
                            .u32(0x5156)
                            .str("Qorvan QI2C")
                            .str("QI2C")
                            .str("-1")
                            .u64(0x0003000100000000) // driver 3.1.0.0
                            .u64(0x0000000900000001) // firmware 0.9.0.1
                            .u32(0);                 // no calibration date
    Wire verifyData;
    // Sixteen bytes counting up from the low byte of 20004 (0x4E24), so 0x24 to 0x33.
    for (uint32_t i = 0; i < 16; ++i)
        verifyData.u8(static_cast<uint8_t>(20004 + i));
    Wire expected = Wire().blob(record);
    // After the record come the highest speed, the count of internal addresses with the addresses
    // themselves, and a blob that has the verify data nested as a blob of its own.
    f64(expected, 1e6).u32(2).u16(0x2C).u16(0x2D).blob(Wire().u32(20004 ^ 0x5A5A5A5A).u32(31).blob(verifyData));

    EXPECT_EQ(expected.bytes(), serve(0x600, Wire(), 0x601));
}

TEST_F(I2CHostWorkerTest, TheSpeedIsAskedSetAndVerifiedOnTheHost)
{
    EXPECT_EQ(100e3, speedOf(serve(0x601)));
    EXPECT_EQ(settingsOf(0.0), storedSettings()) << "nothing stored yet";

    // The host settles on 400e3 when asked for 450e3, which is what lets the next two checks tell
    // the host's speed from the stored one.
    EXPECT_TRUE(serve(0x602, speedPayload(450e3)).empty());
    EXPECT_EQ(400e3, speedOf(serve(0x601))) << "the host's own speed";
    EXPECT_EQ(settingsOf(450e3), storedSettings()) << "the speed as asked";

    // The host's limit of 1e6 comes back for 2e6, under the command of a speed answer.
    EXPECT_EQ(1e6, speedOf(serve(0x603, speedPayload(2e6), 0x601)));
    EXPECT_EQ(400e3, speedOf(serve(0x601))) << "verifying sets nothing";
    EXPECT_EQ(settingsOf(450e3), storedSettings()) << "and stores nothing";

    // A speed the host refuses stays stored.
    EXPECT_EQ(-4, failure(0x602, speedPayload(-1.0)));
    EXPECT_EQ(settingsOf(-1.0), storedSettings());
    EXPECT_EQ(400e3, speedOf(serve(0x601)));
    EXPECT_EQ(-4, failure(0x603, speedPayload(0.0)));
}

TEST_F(I2CHostWorkerTest, StoredSettingsNeverReachTheHost)
{
    EXPECT_TRUE(serve(0x608, Wire().blob(speedPayload(10e3))).empty());
    EXPECT_EQ(settingsOf(10e3), storedSettings());
    EXPECT_EQ(100e3, speedOf(serve(0x601)));

    // Bytes behind the speed in the blob, and behind the blob, are skipped.
    EXPECT_TRUE(serve(0x608, Wire().blob(speedPayload(7.5).u32(0xDEADBEEF)).u8(9)).empty());
    EXPECT_EQ(settingsOf(7.5), storedSettings());
}

TEST_F(I2CHostWorkerTest, TransfersAnswerTheirResultAndTheBytesRead)
{
    // Puts A0, A1 and A2 into cells 0x10 to 0x12. The write-read then sets the pointer back to
    // 0x10 and takes two bytes, so the plain read after it goes on at 0x12 and finds A2 and the
    // untouched cell 0x13.
    EXPECT_EQ(Bytes{0}, serve(0x605, writePayload(eeprom, {0x10, 0xA0, 0xA1, 0xA2})));
    EXPECT_EQ(readAnswer({0xA0, 0xA1}), serve(0x606, writeReadPayload(eeprom, {0x10}, 2), 0x604));
    EXPECT_EQ(readAnswer({0xA2, 0x13}), serve(0x604, readPayload(eeprom, 2, 0)));
    EXPECT_EQ(readAnswer({0x19, 0x80, 0x19}), serve(0x604, readPayload(0x48, 3)));

    // Empty transfers probe the address.
    EXPECT_EQ(readAnswer({}), serve(0x604, readPayload(eeprom, 0)));
    EXPECT_EQ(Bytes{0}, serve(0x605, writePayload(eeprom, {})));
    // With nothing to write the pointer stays where the last read left it, at 0x14; the empty
    // transfers in between did not move it.
    EXPECT_EQ(readAnswer({0x14}), serve(0x606, writeReadPayload(eeprom, {}, 1), 0x604));
    EXPECT_EQ(Bytes{2}, serve(0x605, writePayload(nobody, {})));
}

// A refused transfer is an answer and not an exception. It is a single byte without a length,
// which sets it apart from a successful empty read with its five bytes.
TEST_F(I2CHostWorkerTest, TransfersTheBusRefusesAnswerTheResultAlone)
{
    const struct {
        uint16_t address;
        uint8_t result;
    } cases[] = {{internalAddress, 1}, {nobody, 2}, {bitErrorAddress, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Bytes{c.result}, serve(0x604, readPayload(c.address, 4)));
        EXPECT_EQ(Bytes{c.result}, serve(0x605, writePayload(c.address, {1, 2})));
        EXPECT_EQ(Bytes{c.result}, serve(0x606, writeReadPayload(c.address, {1}, 4)));
    }

    // A refused read after the write: 0x606 with the result. A refused write
    // skips the read, whose pending failure is still there afterwards.
    simulate("fail I2CRead -15");
    EXPECT_EQ(Bytes{2}, serve(0x606, writeReadPayload(eeprom, {0x30}, 1)));
    simulate("fail I2CRead -2");
    EXPECT_EQ(Bytes{2}, serve(0x606, writeReadPayload(nobody, {0x30}, 1)));
    // Uses up the failure that the skipped read left behind; the read after it succeeds.
    EXPECT_EQ(-2, failure(0x604, readPayload(eeprom, 1)));
    EXPECT_EQ(readAnswer({0x30}), serve(0x604, readPayload(eeprom, 1))) << "the first write set the pointer";
}

// Transfers turn only certain statuses into a result byte. The -15 that a read answers as result 2
// is an ordinary failure when the speed query returns it.
TEST_F(I2CHostWorkerTest, OtherLibraryErrorsFailTheRequest)
{
    const struct {
        const char* fail;
        uint32_t command;
        Wire payload;
        uint16_t status; // the response status the dispatcher derives
    } cases[] = {
        {"fail I2CRead -2", 0x604, readPayload(eeprom, 1), 6},
        {"fail I2CWrite -4", 0x605, writePayload(eeprom, {1}), 7},
        {"fail I2CWrite -1", 0x606, writeReadPayload(eeprom, {1}, 1), 2},
        {"fail I2CRead -28", 0x606, writeReadPayload(eeprom, {1}, 1), 4},
        {"fail I2CGetSpeed -15", 0x601, Wire(), 2},
        {"fail I2CSetSpeed -12", 0x602, speedPayload(1e6), 2},
        {"fail I2CVerifySpeed -14", 0x603, speedPayload(1e6), 2},
        {"fail I2CGetSpeedMax -1", 0x600, Wire(), 2},
        {"fail I2CGetInternalAddresses -2", 0x600, Wire(), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        // Each case has to call the function it makes fail, or the failure would stay pending and
        // hit a later case.
        simulate(c.fail);
        const int32_t status = failure(c.command, c.payload);
        EXPECT_EQ(c.status, statusToErrorCode(status)) << status;
    }
    // The refused transfer keeps its message.
    simulate("fail I2CRead -2");
    EXPECT_EQ("Not supported", failureText<LibQorvan::Exception>(0x604, readPayload(eeprom, 1)));
}

// Each payload ends before its last field is complete, for instance 7 bytes for an 8-byte speed,
// or a count of 3 with 2 bytes behind it. The worker has to unpack everything before it stores or
// transfers anything.
TEST_F(I2CHostWorkerTest, ShortPayloadsAreOutOfRangeBeforeTheBus)
{
    const struct {
        const char* what;
        uint32_t command;
        Wire payload;
    } cases[] = {
        {"set speed of 7 bytes", 0x602, Wire().u32(0).u16(0).u8(0)},
        {"verify without speed", 0x603, Wire()},
        {"read without stop", 0x604, Wire().u16(eeprom).u32(1)},
        {"read without length", 0x604, Wire().u16(eeprom).u16(1)},
        {"write of fewer bytes than counted", 0x605, Wire().u16(eeprom).u32(3).u8(0x40).u8(0x41)},
        {"write without stop", 0x605, Wire().u16(eeprom).u32(1).u8(0x40)},
        {"write-read without read length", 0x606, Wire().u16(eeprom).u32(1).u8(0x40).u16(0)},
        {"settings of 7 bytes", 0x608, Wire().blob(Wire().u32(0).u16(0).u8(0x40))},
        {"settings longer than the payload", 0x608, Wire().u32(9).append(speedPayload(1e6))},
        {"no address", 0x605, Wire().u8(0x50)},
    };
    // Gives the settings a known value that a wrongly accepted payload would replace.
    serve(0x608, Wire().blob(speedPayload(400e3)));
    for (const auto& c : cases)
        EXPECT_EQ("DataUnpacker: Out of range", failureText<std::out_of_range>(c.command, c.payload)) << c.what;
    EXPECT_EQ(settingsOf(400e3), storedSettings()) << "nothing stored";
    // A write that got through would have moved the pointer, for example to 0x40; reading 0x00
    // shows it never left the start.
    EXPECT_EQ(readAnswer({0x00}), serve(0x604, readPayload(eeprom, 1))) << "nothing written";
}

// 5 + the read length is the reply's payload: a peer's length beyond what a
// reply can carry is refused before anything is allocated or goes on the bus.
TEST_F(I2CHostWorkerTest, AReadLengthIsLimitedToWhatAReplyCanCarry)
{
    // 0x0FFFFFFC is the first length refused, as 5 more bytes make 0x10000001. The last two would
    // wrap in 32 bits, 0xFFFFFFFB + 5 to 0 and 0xFFFFFFFF + 5 to 4, and look small if the sum were
    // not guarded.
    for (const uint32_t length : {0x0FFFFFFCu, 0x10000000u, 0xFFFFFFFBu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        EXPECT_EQ("Message to large", failureText<std::runtime_error>(0x604, readPayload(eeprom, length)));
        EXPECT_EQ("Message to large",
                  failureText<std::runtime_error>(0x606, writeReadPayload(eeprom, {0x40}, length)));
    }
    EXPECT_EQ(readAnswer({0x00}), serve(0x604, readPayload(eeprom, 1))) << "no write went on the bus";

    // The largest length reaches the library, which takes at most 65536.
    EXPECT_EQ(-4, failure(0x606, writeReadPayload(eeprom, {0x40}, 0x0FFFFFFB)));
    EXPECT_EQ(readAnswer({0x40}), serve(0x604, readPayload(eeprom, 1))) << "the write went on the bus";
}

// A read reply (5 + the length) that the client has no room for is not
// built and nothing goes on the bus; room for exactly the reply serves it.
TEST_F(I2CHostWorkerTest, AReadWithoutRoomForItsReplyIsRefusedBeforeTheBus)
{
    const struct {
        const char* what;
        uint32_t command;
        Wire payload;
    } cases[] = {
        {"read", 0x604, readPayload(eeprom, 3)},
        {"write-read", 0x606, writeReadPayload(eeprom, {0x40}, 3)},
    };
    // One byte less than the 5 + 3 both cases need. The single-byte read below needs 6 and still
    // fits.
    client->setRoom(7);
    for (const auto& c : cases)
        EXPECT_EQ("Reply of 8 bytes exceeds what this peer may hold; fetch it in parts",
                  failureText<std::runtime_error>(c.command, c.payload))
            << c.what;
    EXPECT_EQ(readAnswer({0x00}), serve(0x604, readPayload(eeprom, 1))) << "no write went on the bus";

    client->setRoom(8);
    for (const auto& c : cases)
        EXPECT_EQ(8u, serve(c.command, c.payload, 0x604).size()) << c.what;
}

TEST_F(I2CHostWorkerTest, OtherCommandsGoToTheBaseChain)
{
    // The neighbours on both sides of 0x600 to 0x608, and 0x100600, whose low bits equal a served
    // command and must not be taken for it.
    for (const uint32_t command : {0x5FFu, 0x609u, 0x400u, 0x500u, 0x100600u}) {
        EXPECT_EQ("Unknown command", failureText<std::runtime_error>(command)) << std::hex << command;
    }
    EXPECT_EQ(Wire().u32(4).u32(31).bytes(), serve(0x301, Wire().u32(76).u32(0).u32(4)));
    EXPECT_EQ(4u, serve(0x107).size()) << "a session id";
    EXPECT_EQ(WorkerType::I2CHost, worker->type());
}

} // namespace
