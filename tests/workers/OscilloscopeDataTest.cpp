// Block measurements: the events 0x415 and 0x40E on send channel 0, the data
// fetched with 0x40D, and the connection test (0x417, event 0x418).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ScopeFixture.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Sample n of channel c as the simulated instruments measure it, raw: a sine
// of period 100 (c + 1) at three quarters of the range.
int64_t rawSample(uint64_t n, unsigned c, int64_t zero, int64_t max)
{
    const double range = 8.0;
    const double v = 0.75 * range * std::sin(2 * pi * static_cast<double>(n) / (100.0 * (c + 1)));
    return zero + std::llround(v / range * static_cast<double>(max - zero));
}

// A channel section of u16 samples first .. first + count - 1, padded with
// zero bytes to size.
Wire u16Section(unsigned c, uint64_t first, uint64_t count, uint32_t size)
{
    Wire wire;
    wire.u32(0).u32(size);
    for (uint64_t n = first; n < first + count; ++n)
        wire.u16(static_cast<uint16_t>(rawSample(n, c, 32768, 65535)));
    for (uint64_t i = 2 * count; i < size; ++i)
        wire.u8(0);
    return wire;
}

Wire emptySection()
{
    return Wire().u32(0).u32(0);
}

// The settings of a block measurement on 20002 at 12 bits: 1000 samples at
// 1 MHz of channels 0 and 2, triggered by channel 0's rising edge.
Wire blockSettings()
{
    return settingsPayload(blockScope(12),
                           {enabledChannel(true), ChannelSettingsWire(), enabledChannel(), ChannelSettingsWire()},
                           offTriggers(4));
}

Wire getData(uint32_t start, uint32_t count, uint16_t channelCount, const std::vector<bool>& channels)
{
    return Wire().u32(start).u32(count).u16(channelCount).append(bits(channels));
}

class OscilloscopeDataTest : public ScopeTest {
protected:
    // A completed block measurement on 20002 whose events the client has
    // received; the loop is stopped again.
    void measureBlock()
    {
        attach(20002);
        ASSERT_EQ(0u, ask(0x40A, blockSettings())->status());
        client->startLoop();
        ASSERT_TRUE(waitFor(0x40E));
        client->stopLoop();
    }
};

TEST_F(OscilloscopeDataTest, ABlockMeasurementSendsTriggeredAndDataInformationOnChannelZero)
{
    measureBlock();
    const std::vector<SentMessage> sent = client->sent();
    ASSERT_EQ(2u, sent.size());
    for (const SentMessage& event : sent) {
        EXPECT_EQ(0u, event.channel);
        EXPECT_EQ(MessageKind::Event, event.kind);
        EXPECT_EQ(0u, event.id);
    }
    // Triggered first: time-out and force, one flag per channel, one per
    // trigger input.
    EXPECT_EQ(0x415u, sent[0].command);
    const Wire one = Wire().u8(1);
    const Wire zero = Wire().u8(0);
    EXPECT_EQ(Wire().blob(Wire().u8(0).u8(0)).blob(one).blob(zero).blob(zero).blob(zero).blob(zero).blob(zero).bytes(),
              sent[0].payload);
    // The valid pre-samples, then every channel's raw type and values, enabled
    // or not.
    EXPECT_EQ(0x40Eu, sent[1].command);
    Wire info = Wire().blob(Wire().u64(0));
    for (int c = 0; c < 4; ++c)
        info.blob(Wire().u32(32).u64(0).u64(32768).u64(65535).u8(1));
    EXPECT_EQ(info.bytes(), sent[1].payload);
}

// Channels 0 and 2 of four, 1001 samples of 2 bytes asked: two sections of
// 2008 bytes, and the count that the library read. Which channels the
// measurement holds the worker knows from its own start: the library is not
// asked whether a channel is enabled, so a failing answer to that cannot
// fail the fetch.
TEST_F(OscilloscopeDataTest, FetchedDataHoldsTheRequestedChannelsSections)
{
    measureBlock();
    ScopeCallLog::reset();
    simulate("fail ScpChGetEnabled -1 4");
    const std::unique_ptr<Message> reply = ask(0x40D, getData(0, 1001, 4, {true, false, true, false}));
    EXPECT_EQ(0x40Du, reply->command());
    EXPECT_EQ(MessageKind::Response, reply->kind());
    EXPECT_EQ(0u, reply->status());
    EXPECT_EQ(4056u, reply->payloadSize());
    const Wire expected = Wire()
                              .u32(1000)
                              .u16(4)
                              .u16(0)
                              .append(u16Section(0, 0, 1000, 2008))
                              .append(emptySection())
                              .append(u16Section(2, 0, 1000, 2008))
                              .append(emptySection());
    EXPECT_EQ(expected.bytes(), payloadOf(*reply));
    EXPECT_EQ((std::vector<std::string>{"ScpGetDataRaw 4 0 1001 [1010]"}), ScopeCallLog::calls());
}

TEST_F(OscilloscopeDataTest, FetchedDataFollowsStartCountAndSelection)
{
    measureBlock();
    const struct {
        const char* name;
        Wire request;
        Wire payload;
        const char* call;
    } cases[] = {
        {"two bits for four channels", getData(0, 4, 4, {true, true}),
         Wire()
             .u32(4)
             .u16(4)
             .u16(0)
             .append(u16Section(0, 0, 4, 8))
             .append(u16Section(1, 0, 0, 8))
             .append(emptySection())
             .append(emptySection()),
         "ScpGetDataRaw 4 0 4 [1100]"},
        {"bits beyond the channel count", getData(0, 4, 1, {true, true, true}),
         Wire().u32(4).u16(1).u16(0).append(u16Section(0, 0, 4, 8)), "ScpGetDataRaw 1 0 4 [1]"},
        {"count 0", getData(0, 0, 2, {true, true}),
         Wire().u32(0).u16(2).u16(0).append(emptySection()).append(emptySection()), "ScpGetDataRaw 2 0 0 [00]"},
        {"from sample 990", getData(990, 20, 1, {true}),
         Wire().u32(10).u16(1).u16(0).append(u16Section(0, 990, 10, 40)), "ScpGetDataRaw 1 990 20 [1]"},
        // The count read is the library's, buffers or not.
        {"no channels", getData(0, 8, 0, {true}), Wire().u32(8).u16(0).u16(0), "ScpGetDataRaw 0 0 8 []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopeCallLog::reset();
        const std::unique_ptr<Message> reply = ask(0x40D, c.request);
        EXPECT_EQ(c.payload.bytes(), payloadOf(*reply));
        EXPECT_EQ((std::vector<std::string>{c.call}), ScopeCallLog::calls());
    }
}

// Heap memory just freed, full of 0xAA, as the next message of this size
// would get it.
void dirtyTheHeap(uint32_t payloadSize)
{
    const std::vector<uint8_t> pattern(payloadSize, 0xAA);
    std::vector<std::unique_ptr<Message>> messages;
    for (int i = 0; i < 8; ++i)
        messages.emplace_back(Message::createEvent(1, payloadSize, pattern.data()));
}

// What the library does not write goes out as zero bytes, not as old heap
// contents: a channel the measurement does not hold (also one that a failed
// start has enabled since), the rounding bytes, and the samples beyond the
// end of the record.
TEST_F(OscilloscopeDataTest, WhatTheLibraryDoesNotWriteIsZero)
{
    measureBlock();
    const struct {
        const char* name;
        Wire request;
        Wire payload;
    } cases[] = {
        {"a channel not measured", getData(0, 4, 2, {false, true}),
         Wire().u32(4).u16(2).u16(0).append(emptySection()).append(u16Section(1, 0, 0, 8))},
        {"rounding bytes", getData(0, 3, 1, {true}), Wire().u32(3).u16(1).u16(0).append(u16Section(0, 0, 3, 8))},
        {"beyond the record", getData(998, 8, 3, {true, false, true}),
         Wire()
             .u32(2)
             .u16(3)
             .u16(0)
             .append(u16Section(0, 998, 2, 16))
             .append(emptySection())
             .append(u16Section(2, 998, 2, 16))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dirtyTheHeap(uint32_t(c.payload.bytes().size()));
        const std::unique_ptr<Message> reply = ask(0x40D, c.request);
        EXPECT_EQ(c.payload.bytes(), payloadOf(*reply));
    }

    // A start that enables channel 1 and then fails leaves the record of
    // channels 0 and 2.
    simulate("fail ScpStart -31");
    const Wire allEnabled = settingsPayload(
        blockScope(12), {enabledChannel(true), enabledChannel(), enabledChannel(), ChannelSettingsWire()}, offTriggers(4));
    EXPECT_EQ("Measurement running", refusal<LibQorvan::Exception>(0x40A, allEnabled));
    const Wire expected = Wire().u32(4).u16(2).u16(0).append(emptySection()).append(u16Section(1, 0, 0, 8));
    dirtyTheHeap(uint32_t(expected.bytes().size()));
    EXPECT_EQ(expected.bytes(), payloadOf(*ask(0x40D, getData(0, 4, 2, {false, true}))));
}

// A raw type of no known size gives an empty section, and the library no
// buffer that it could write past.
TEST_F(OscilloscopeDataTest, AChannelWhoseRawTypeHasNoSizeGetsNoBuffer)
{
    measureBlock();
    ScopeCallLog::reset();
    ScopeCallLog::setRawType(3);
    const std::unique_ptr<Message> reply = ask(0x40D, getData(0, 4, 1, {true}));
    EXPECT_EQ(Wire().u32(4).u16(1).u16(0).append(emptySection()).bytes(), payloadOf(*reply));
    EXPECT_EQ((std::vector<std::string>{"ScpGetDataRaw 1 0 4 [0]"}), ScopeCallLog::calls());
}

// The peer's count and selection size the reply: beyond the protocol's
// limit nothing is allocated and the library is not asked.
TEST_F(OscilloscopeDataTest, ARequestBeyondTheMessageLimitIsRefused)
{
    measureBlock();
    ScopeCallLog::reset();
    const struct {
        const char* name;
        Wire request;
    } cases[] = {
        {"eight bytes over", getData(0, 134217721, 1, {true})}, // 8 + 8 + 268435448
        {"2^32 sample bytes", getData(0, 0x80000000, 1, {true})},
        {"the largest request", getData(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, {true, true, true, true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("Message to large", refusal<std::runtime_error>(0x40D, c.request));
    }
    EXPECT_TRUE(ScopeCallLog::calls().empty());
}

// A reply that the client has no room for is not built: the library is not
// asked for the samples, and the request fails with a text that gives the
// reply's size. Room for exactly the reply serves it.
TEST_F(OscilloscopeDataTest, AReplyWithoutRoomIsRefusedBeforeItIsBuilt)
{
    measureBlock();
    const Wire request = getData(0, 1000, 4, {true, false, true, false}); // 8 + 4 x 8 + 2 x 2000
    client->setRoom(4039);
    ScopeCallLog::reset();
    EXPECT_EQ("Reply of 4040 bytes exceeds what this peer may hold; fetch it in parts",
              refusal<std::runtime_error>(0x40D, request));
    EXPECT_TRUE(ScopeCallLog::callsOf("ScpGetDataRaw").empty());

    client->setRoom(4040);
    const std::unique_ptr<Message> reply = ask(0x40D, request);
    EXPECT_FALSE(reply->hasStatus());
    EXPECT_EQ(4040u, reply->payloadSize());
}

TEST_F(OscilloscopeDataTest, BadDataRequests)
{
    measureBlock();
    EXPECT_EQ("Index out of range",
              refusal<std::out_of_range>(0x40D, getData(0, 4, 5, {false, false, false, false, true})));
    const Wire shortRequests[] = {
        Wire(),
        Wire().u32(0).u32(4),
        Wire().u32(0).u32(4).u16(4),
        Wire().u32(0).u32(4).u16(4).u32(9).u8(0xFF),
    };
    for (const Wire& request : shortRequests)
        EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(0x40D, request));
    simulate("fail ScpGetDataRaw -3");
    EXPECT_EQ("Invalid handle", refusal<LibQorvan::InvalidHandleException>(0x40D, getData(0, 4, 1, {true})));
}

TEST_F(OscilloscopeDataTest, StopAndForceTriggerAnswerEmptyOrTheLibrarysStatus)
{
    attach(20002);
    const std::unique_ptr<Message> forced = ask(0x40C);
    EXPECT_EQ(0x40Cu, forced->command());
    EXPECT_EQ(0u, forced->status());
    EXPECT_EQ(0u, forced->payloadSize());
    const std::unique_ptr<Message> stopped = ask(0x40B);
    EXPECT_EQ(0x40Bu, stopped->command());
    EXPECT_EQ(0u, stopped->status());
    EXPECT_EQ(0u, stopped->payloadSize());

    const struct {
        const char* failure;
        uint16_t status;
    } cases[] = {{"fail ScpStop -4", 7}, {"fail ScpStop -2", 6}, {"fail ScpStop -1", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        simulate(c.failure);
        const std::unique_ptr<Message> reply = ask(0x40B);
        EXPECT_EQ(0x40Bu, reply->command());
        EXPECT_EQ(c.status, reply->status());
        EXPECT_EQ(0u, reply->payloadSize());
    }
    // In block mode nothing queued is dropped.
    EXPECT_TRUE(client->clearedQueues().empty());
    simulate("fail ScpForceTrigger -13");
    EXPECT_EQ("Not controllable", refusal<LibQorvan::NotControllableException>(0x40C));
}

// The library is given the client's bits, as many as it sent.
TEST_F(OscilloscopeDataTest, TheConnectionTestReportsOneBytePerChannel)
{
    attach(20002);
    const std::unique_ptr<Message> reply = ask(0x417, bits({true, false, true, false, true, true}));
    EXPECT_EQ(0x417u, reply->command());
    EXPECT_EQ(0u, reply->status());
    EXPECT_EQ(0u, reply->payloadSize());
    EXPECT_EQ((std::vector<std::string>{"ScpStartConnectionTestEx 6 [1 0 1 0 1 1]"}), ScopeCallLog::calls());
    client->startLoop();
    ASSERT_TRUE(waitFor(0x418));
    const SentMessage event = sentOf(0x418).front();
    EXPECT_EQ(0u, event.channel);
    EXPECT_EQ(MessageKind::Event, event.kind);
    EXPECT_EQ(Wire().u32(4).u8(1).u8(0).u8(1).u8(0).bytes(), event.payload);

    EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(0x417, Wire().u32(9).u8(0)));
}

TEST_F(OscilloscopeDataTest, AnInstrumentWithoutConnectionTestRefusesIt)
{
    attach();
    EXPECT_EQ("Not supported", refusal<LibQorvan::NotSupportedException>(0x417, bits({true, true})));
}

// A channel without a trigger object reports not triggered.
TEST_F(OscilloscopeDataTest, TriggeredReportsAChannelWithoutTriggerAsNotTriggered)
{
    attach(24584);
    worker->handleEvent(5, 0);
    const std::vector<SentMessage> sent = sentOf(0x415);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Wire().blob(Wire().u8(0).u8(0)).blob(Wire().u8(0)).blob(Wire().u8(0)).bytes(), sent[0].payload);
}

// Events the oscilloscope does not serve go on as 0x300.
TEST_F(OscilloscopeDataTest, OtherEventsReachTheClientAsDeviceEvents)
{
    attach();
    simulate("event 20001 1 9 4");
    client->startLoop();
    ASSERT_TRUE(waitFor(0x300));
    const SentMessage event = sentOf(0x300).front();
    EXPECT_EQ(1u, event.channel);
    EXPECT_EQ(Wire().u32(9).u32(4).bytes(), event.payload);
}

} // namespace
