// The verify queries 0x402-0x410 and the state queries 0x411-0x414.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ScopeFixture.h"

namespace {

using Calls = std::vector<std::string>;

// Reads the whole payload as one T. A payload of another size fails the test and is not copied, so
// the caller gets a zero T and no read goes past the payload. The size check matters most where 0
// is the expected answer, since the zero T alone would pass there.
template <typename T>
T valueOf(const Message& reply)
{
    T value{};
    EXPECT_EQ(sizeof value, reply.payloadSize());
    if (reply.payloadSize() == sizeof value)
        std::memcpy(&value, reply.payload(), sizeof value);
    return value;
}

// Bit numbers: block mode is bit 1 (mask 2).
constexpr uint8_t block = 1;

// Asks for 3000000 samples at resolution 8. The mode travels as a bit number and the library gets
// a mask, so block (1) appears as 2 in the logged calls.
Wire recordLengthQuery(const std::vector<bool>& channels)
{
    return Wire().u64(3000000).u8(block).u8(8).append(bits(channels));
}

class OscilloscopeQueriesTest : public ScopeTest {
protected:
    // The reply to a query, checked for its command and success.
    std::unique_ptr<Message> query(uint32_t command, const Wire& payload = Wire())
    {
        // The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value. A test whose next step depends on success therefore asserts the status
        // again itself.
        std::unique_ptr<Message> reply = ask(command, payload);
        EXPECT_EQ(command, reply->command());
        EXPECT_EQ(MessageKind::Response, reply->kind());
        EXPECT_EQ(0u, reply->status());
        return reply;
    }
};

// 20001 has two channels: a longer selection is cut to two bytes.
TEST_F(OscilloscopeQueriesTest, ChannelSelectionsReachTheLibraryAsOneBytePerChannel)
{
    attach();
    const struct {
        std::vector<bool> channels;
        const char* call;
    } cases[] = {
        {{true, false, true, true}, "ScpVerifyRecordLengthEx 3000000 2 8 2 [1 0]"},
        {{false, true, true, true}, "ScpVerifyRecordLengthEx 3000000 2 8 2 [0 1]"},
        {{true}, "ScpVerifyRecordLengthEx 3000000 2 8 1 [1]"},
        {{}, "ScpVerifyRecordLengthEx 3000000 2 8 0 []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // The comparison below takes the whole log, so the previous case's call has to be gone.
        ScopeCallLog::reset();
        // The answer stays 2097152 for the 3000000 samples asked, whatever the selection, even an
        // empty one. What differs between the cases is the logged count and bytes: four bits {1,
        // 0, 1, 1} become "2 [1 0]", a single bit stays "1 [1]".
        EXPECT_EQ(2097152u, valueOf<uint64_t>(*query(0x402, recordLengthQuery(c.channels))));
        EXPECT_EQ(Calls{c.call}, ScopeCallLog::calls());
    }
}

// Most values asked lie beyond what the instrument offers, so an echoed request could not pass for
// the library's answer. The expected log has five entries for seven queries: 0x406 and 0x409 are
// checked by their values alone.
TEST_F(OscilloscopeQueriesTest, VerifyQueriesAnswerTheLibrarysValues)
{
    attach(20002);
    EXPECT_EQ(5e7, valueOf<double>(*query(0x403, f64(Wire(), 3e8).u8(block).u8(8).append(bits({true, true})))));
    // Here the mode byte comes last, after the channel bits, while the library takes it second:
    // 5000 segments, mask 2, 1000 samples, one channel. The count comes back as 1024.
    EXPECT_EQ(1024u, valueOf<uint32_t>(*query(0x404, Wire().u32(5000).u64(1000).append(bits({true})).u8(block))));
    EXPECT_EQ(10.0, valueOf<double>(*query(0x405, f64(f64(Wire(), 20.0).u8(block), 1e6))));
    EXPECT_EQ(1000.0, valueOf<double>(*query(0x406, f64(f64(Wire(), 5000.0).u8(block), 1e6))));
    EXPECT_EQ(1u, valueOf<uint8_t>(*query(0x407, f64(Wire().u16(0).u8(block), 1e6).u8(8).append(bits({true, true})))));
    // The same two channels as in the line before, but 6e7 is above the 5e7 that 0x403 answered
    // for two channels, so the combination is not available.
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x407, f64(Wire().u16(0).u8(block), 6e7).u8(8).append(bits({true, true})))));
    // The fields are channel, time index, time, mode, sample frequency, and then the trigger kind
    // and condition as bit numbers. Kind 5 is a pulse width.
    EXPECT_EQ(1e-3, valueOf<double>(*query(0x409, f64(f64(Wire().u16(0).u32(0), 1e-3).u8(block), 1e6).u8(5).u8(0))));
    EXPECT_EQ((Calls{"ScpVerifySampleFrequencyEx 3e+08 2 8 2 [1 1]", "ScpVerifySegmentCountEx2 5000 2 1000 1 [1]",
                     "ScpVerifyTriggerDelayEx 20 2 1e+06", "ScpChIsAvailableEx 0 2 1e+06 8 2 [1 1]",
                     "ScpChIsAvailableEx 0 2 6e+07 8 2 [1 1]"}),
              ScopeCallLog::calls());
}

// n is the smallest of both bit counts and the channels.
TEST_F(OscilloscopeQueriesTest, ChannelTriggerAvailabilityCutsBothSelections)
{
    attach();
    // Three channel bits and two trigger bits on an instrument with two channels give n = min(3,
    // 2, 2) = 2. The log shows that count ahead of each selection, and the third channel bit is
    // dropped.
    const Wire query0x408 =
        f64(Wire().u16(1).u8(block), 1e6).u8(8).append(bits({true, true, true})).append(bits({false, true}));
    EXPECT_EQ(1u, valueOf<uint8_t>(*query(0x408, query0x408)));
    EXPECT_EQ(Calls{"ScpChTrIsAvailableEx 1 2 1e+06 8 2 [1 1] 2 [0 1]"}, ScopeCallLog::calls());
}

// Each frequency is replaced by its verified value; verify mode 2 rounds
// the divisor up.
TEST_F(OscilloscopeQueriesTest, SampleFrequenciesAreVerifiedInPlace)
{
    attach();
    Wire request = Wire().u32(3);
    for (const double frequency : {3e8, 1e6, 3e6})
        f64(request, frequency);
    // The second byte is the verify mode, also a bit number: 1 reaches the library as 2.
    request.u8(block).u8(1).u8(8).append(bits({true}));
    const std::unique_ptr<Message> reply = query(0x410, request);
    Wire expected = Wire().u32(3);
    // The values are 1e8 over a whole divisor. 3e8 is capped at 1e8, 1e6 divides exactly by 100,
    // and 3e6 would need 33.3, which rounds up to 34 and gives about 2.94 MHz.
    for (const double frequency : {1e8, 1e6, 1e8 / 34})
        f64(expected, frequency);
    EXPECT_EQ(expected.bytes(), payloadOf(*reply));
    EXPECT_EQ(Calls{"ScpVerifySampleFrequenciesEx 3 2 2 8 1 [1]"}, ScopeCallLog::calls());
}

TEST_F(OscilloscopeQueriesTest, AnInstrumentWithoutTriggerDelayAnswersZeroUnasked)
{
    attach();
    // The query succeeds with 0.0 instead of being refused. On 20002 the same command leaves a
    // ScpVerifyTriggerDelayEx entry, so the empty log shows that the library was not asked.
    EXPECT_EQ(0.0, valueOf<double>(*query(0x405, f64(f64(Wire(), 1.0).u8(block), 1e6))));
    EXPECT_TRUE(ScopeCallLog::calls().empty());
}

// A channel without a trigger object answers 0 without asking the library.
TEST_F(OscilloscopeQueriesTest, AChannelWithoutTriggerAnswersZero)
{
    attach(24584);
    EXPECT_EQ(0u,
              valueOf<uint8_t>(*query(
                  0x408, f64(Wire().u16(1).u8(0), 1e6).u8(8).append(bits({true, true})).append(bits({true, true})))));
    // Time index 5 raises no error here, although index 2 is already out of range on a channel
    // that has a trigger: the missing trigger decides before the index is looked at.
    EXPECT_EQ(0.0, valueOf<double>(*query(0x409, f64(f64(Wire().u16(1).u32(5), 1e-3).u8(0), 1e6).u8(0).u8(0))));
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x413, Wire().u16(1))));
    EXPECT_TRUE(ScopeCallLog::calls().empty());
}

// Channel 2 is the first index past the two channels of 20001, and time index 2 the first that
// 0x409 rejects itself. 0x414 takes a trigger input's id, not its index, so an id that matches no
// input is reported the same way.
TEST_F(OscilloscopeQueriesTest, IndicesBeyondTheInstrumentAreOutOfRange)
{
    attach();
    const struct {
        const char* name;
        uint32_t command;
        Wire payload;
    } cases[] = {
        {"0x407 channel 2", 0x407, f64(Wire().u16(2).u8(block), 1e6).u8(8).append(bits({true}))},
        {"0x408 channel 2", 0x408, f64(Wire().u16(2).u8(block), 1e6).u8(8).append(bits({true})).append(bits({true}))},
        {"0x409 channel 2", 0x409, f64(f64(Wire().u16(2).u32(0), 1e-3).u8(block), 1e6).u8(5).u8(0)},
        {"0x409 time index 2", 0x409, f64(f64(Wire().u16(0).u32(2), 1e-3).u8(block), 1e6).u8(5).u8(0)},
        {"0x413 channel 2", 0x413, Wire().u16(2)},
        {"0x414 an unknown trigger input", 0x414, Wire().u32(0x9999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncated parameters raise std::out_of_range too, so only the text shows that the
        // payload was read and the index itself refused.
        EXPECT_EQ("Index out of range", refusal<std::out_of_range>(c.command, c.payload));
    }
}

// Each request one byte short of its parameters.
TEST_F(OscilloscopeQueriesTest, ShortParametersAreOutOfRange)
{
    attach();
    // The bit lists start with a u32 bit count. The 0x402 case announces one bit without the byte
    // that holds it, 0x403 ends inside the count, and 0x410 announces two frequencies but carries
    // one.
    const struct {
        uint32_t command;
        Wire payload;
    } cases[] = {
        {0x402, Wire().u64(1000).u8(block).u8(8).u32(1)},
        {0x403, f64(Wire(), 1e6).u8(block).u8(8).u8(0).u8(0).u8(0)},
        {0x404, Wire().u32(1).u64(1000).append(bits({true}))},
        {0x405, f64(Wire(), 1.0).u8(block).u32(0).u16(0).u8(0)},
        {0x406, f64(Wire(), 1.0)},
        {0x407, f64(Wire().u16(0).u8(block), 1e6)},
        {0x408, f64(Wire().u16(0).u8(block), 1e6).u8(8).append(bits({true}))},
        {0x409, f64(f64(Wire().u16(0).u32(0), 1e-3).u8(block), 1e6).u8(5)},
        {0x410, Wire().u32(2).u64(0)},
        {0x413, Wire().u8(0)},
        {0x414, Wire().u16(0).u8(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(c.command, c.payload));
    }
    // The log is not reset between the cases, so this covers the whole table: parameters are
    // unpacked before the library is called.
    EXPECT_TRUE(ScopeCallLog::calls().empty());
}

TEST_F(OscilloscopeQueriesTest, LibraryErrorsBecomeTheirExceptions)
{
    attach();
    // Mask 0 is no measure mode the instrument has.
    EXPECT_EQ("Invalid value",
              refusal<LibQorvan::InvalidValueException>(0x402, Wire().u64(1000).u8(0xFF).u8(8).append(bits({}))));
    // A pulse-width kind with the "longer than" condition has one time.
    EXPECT_EQ("Invalid index",
              refusal<LibQorvan::InvalidIndexException>(
                  0x409, f64(f64(Wire().u16(0).u32(1), 1e-3).u8(block), 1e6).u8(5).u8(0)));
    // Status -3 must surface as its own exception. For 0x414 the failure hits the lookup of the
    // input's index by id, and it must not be taken for an unknown id, which gives "Index out of
    // range".
    simulate("fail ScpIsTimeOutTriggered -3");
    EXPECT_EQ("Invalid handle", refusal<LibQorvan::InvalidHandleException>(0x411));
    simulate("fail DevTrGetInputIndexById -3");
    EXPECT_EQ("Invalid handle", refusal<LibQorvan::InvalidHandleException>(0x414, Wire().u32(0x1001)));
}

// What triggered the last block measurement: channel 0's trigger, then a
// force of the next one.
TEST_F(OscilloscopeQueriesTest, StateQueriesReportWhatTriggered)
{
    attach();
    const ScopeSettingsWire scope = blockScope(8);
    const Wire byChannel = settingsPayload(scope, {enabledChannel(true), ChannelSettingsWire()}, offTriggers(2));
    ASSERT_EQ(0u, query(0x40A, byChannel)->status());
    // Events reach the client only while the loop runs. It is left running, so the second
    // measurement below needs no new start.
    client->startLoop();
    // The state queries describe a finished measurement, so they have to wait for its data event.
    ASSERT_TRUE(waitFor(0x40E));
    EXPECT_EQ(1u, valueOf<uint8_t>(*query(0x413, Wire().u16(0))));
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x413, Wire().u16(1))));
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x411)));
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x412)));
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x414, Wire().u32(0x1001))));

    // Armed by trigger input 0 alone, which never fires here.
    const Wire byInput = settingsPayload(scope, {ChannelSettingsWire(), ChannelSettingsWire()},
                                         Wire().append(triggerElement(1, 0)).append(offTriggers(1)));
    ASSERT_EQ(0u, query(0x40A, byInput)->status());
    // The force must follow the start, as it is what completes this measurement: no channel
    // trigger is enabled and the input stays silent.
    ASSERT_EQ(0u, query(0x40C)->status());
    // Waits for the second 0x40E, because the first measurement's event has already been received.
    ASSERT_TRUE(waitFor(0x40E, 2));
    EXPECT_EQ(1u, valueOf<uint8_t>(*query(0x412)));
    // Channel 0 answered 1 after the first measurement; the new one replaces that state.
    EXPECT_EQ(0u, valueOf<uint8_t>(*query(0x413, Wire().u16(0))));
}

// Codes without a handler, event codes among them, go on to the device
// worker, which serves 0x301 and leaves the rest unknown.
TEST_F(OscilloscopeQueriesTest, OtherCommandsGoToTheDeviceWorker)
{
    attach();
    // 0x40E, 0x415 and 0x418 are events that the worker itself sends; received as requests they
    // are as unknown as 0x500.
    for (const uint32_t command : {0x401u, 0x40Eu, 0x40Fu, 0x415u, 0x416u, 0x418u, 0x41Du, 0x500u}) {
        SCOPED_TRACE(command);
        EXPECT_EQ("Unknown command", refusal<std::runtime_error>(command));
    }
    // Shows that the forwarding really reaches a handler. The reply is a length of 4 followed by
    // the value 18, the product number that the information reply gives for 20001.
    const std::unique_ptr<Message> property = query(0x301, Wire().u32(76).u32(0).u32(4));
    EXPECT_EQ(Wire().u32(4).u32(18).bytes(), payloadOf(*property));
}

} // namespace
