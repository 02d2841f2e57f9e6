// Stream measurements: 0x40E once, the records 0x416 on send channel 2, the
// overflow stop at the queue limit, and 0x40F once the stream has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ScopeFixture.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Channel 0 of 20001 at 8 bits: the raw u8 sample n.
uint8_t rawSample(uint64_t n)
{
    const double range = 8.0;
    const double v = 0.75 * range * std::sin(2 * pi * static_cast<double>(n) / 100.0);
    return static_cast<uint8_t>(128 + std::llround(v / range * 127.0));
}

// A stream on 20001 with channel 0 enabled and channel 1 not.
Wire streamSettings(uint8_t resolution, double sampleFrequency)
{
    ScopeSettingsWire scope;
    scope.measureMode = 0;
    scope.clockSource = 1;
    scope.resolution = resolution;
    scope.sampleFrequency = sampleFrequency;
    return settingsPayload(scope, {enabledChannel(), ChannelSettingsWire()}, offTriggers(2));
}

class OscilloscopeStreamTest : public ScopeTest {
protected:
    // Records come four times slower than in real time (about 8 a second at
    // 1 MHz), so that a loop held up on a loaded machine does not let 16 of
    // them pile up, which would end the stream by itself.
    void SetUp() override
    {
        ScopeTest::SetUp();
        simulate("speed 0.25");
    }

    void startStream(uint8_t resolution, double sampleFrequency)
    {
        ASSERT_EQ(0u, ask(0x40A, streamSettings(resolution, sampleFrequency))->status());
    }

    // A stream at 8 bits and 1 MHz served until its first record; the loop
    // is stopped then.
    void streamFirstRecord()
    {
        startStream(8, 1e6);
        client->startLoop();
        ASSERT_TRUE(waitFor(0x416));
        client->stopLoop();
    }

    // Queues a marker event behind whatever the library has queued, and
    // waits until it reached the client: everything before it was served.
    void settle()
    {
        const size_t markers = sentOf(0x300).size();
        simulate("event 20001 1 9 0");
        ASSERT_TRUE(waitFor(0x300, markers + 1));
    }

    // The commands the client received on channel 2, in order.
    std::vector<uint32_t> streamCommands() const
    {
        std::vector<uint32_t> commands;
        for (const SentMessage& sent : client->sent())
            if (sent.channel == 2)
                commands.push_back(sent.command);
        return commands;
    }

    bool waitUntilDataReady() const
    {
        const auto deadline = std::chrono::steady_clock::now() + testDeadline;
        while (!ScpIsDataReady(handle)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// 1 MHz: records of 33333 samples; channel 0's section holds them, rounded
// up to 33336 bytes, channel 1's is empty.
TEST_F(OscilloscopeStreamTest, RecordsFollowOneDataInformationEvent)
{
    attach();
    startStream(8, 1e6);
    client->startLoop();
    ASSERT_TRUE(waitFor(0x416, 3));
    const std::vector<SentMessage> sent = client->sent();
    EXPECT_EQ(0x40Eu, sent.front().command);
    EXPECT_EQ(0u, sent.front().channel);
    EXPECT_EQ(Wire()
                  .blob(Wire().u64(0))
                  .blob(Wire().u32(16).u64(0).u64(128).u64(255).u8(1))
                  .blob(Wire().u32(16).u64(0).u64(128).u64(255).u8(1))
                  .bytes(),
              sent.front().payload);
    EXPECT_EQ(1u, sentOf(0x40E).size());

    const std::vector<SentMessage> records = sentOf(0x416);
    for (uint64_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(2u, records[k].channel);
        EXPECT_EQ(MessageKind::Event, records[k].kind);
        EXPECT_EQ(0u, records[k].id);
        Wire expected;
        expected.u32(33333).u16(2).u16(0).u32(0).u32(33336);
        for (uint64_t n = k * 33333; n < (k + 1) * 33333; ++n)
            expected.u8(rawSample(n));
        expected.u8(0).u8(0).u8(0).u32(0).u32(0);
        EXPECT_EQ(expected.bytes(), records[k].payload);
    }

    // A stop drops what waits on channel 2; the end of the stream follows once.
    const std::unique_ptr<Message> stopped = ask(0x40B);
    EXPECT_EQ(0u, stopped->status());
    EXPECT_EQ(std::vector<uint32_t>{2}, client->clearedQueues());
    ASSERT_TRUE(waitFor(0x40F));
    simulate("event 20001 1 3 0");
    settle();
    ASSERT_EQ(1u, sentOf(0x40F).size());
    EXPECT_TRUE(sentOf(0x40F).front().payload.empty());
    EXPECT_EQ(2u, sentOf(0x40F).front().channel);
    EXPECT_EQ(0x40Fu, streamCommands().back());
}

// At the limit the stream goes on; one message more and the server stops
// it, sends the records that are ready, then 0x40F, and answers a later
// 0x40B with success whatever the library says.
TEST_F(OscilloscopeStreamTest, MoreMessagesQueuedThanTheLimitStopTheStream)
{
    const struct {
        uint8_t resolution;
        double sampleFrequency;
        uint64_t limit;
    } cases[] = {{8, 1e6, 2013}, {12, 1e6, 1006}, {8, 20e3, 67108}, {9, 20e3, 33554}};
    attach();
    client->startLoop();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + " bits at " + std::to_string(c.sampleFrequency));
        client->setQueueSize(c.limit);
        const size_t records = sentOf(0x416).size();
        const size_t ends = sentOf(0x40F).size();
        startStream(c.resolution, c.sampleFrequency);
        ScopeCallLog::reset();
        ASSERT_TRUE(waitFor(0x416, records + 2));
        EXPECT_TRUE(ScopeCallLog::callsOf("ScpStop").empty());

        client->setQueueSize(c.limit + 1);
        ASSERT_TRUE(waitFor(0x40F, ends + 1));
        settle();
        EXPECT_EQ(std::vector<std::string>{"ScpStop"}, ScopeCallLog::callsOf("ScpStop"));
        EXPECT_EQ(ends + 1, sentOf(0x40F).size());
        EXPECT_EQ(0x40Fu, streamCommands().back());

        simulate("fail ScpStop -1");
        EXPECT_EQ(0u, ask(0x40B)->status());
    }
}

// A record is built only when the client has room for it: room for one
// record of 33360 payload bytes (1 MHz, channel 0 of two at 8 bits) lets the
// stream go on; one byte less stops it as the queue limit does, before its
// first record or after some: one stop of the instrument, one 0x40F and
// nothing after it, and a later 0x40B answers success whatever the library
// says.
TEST_F(OscilloscopeStreamTest, ARecordWithoutRoomStopsTheStreamAsTheQueueLimitDoes)
{
    const struct {
        const char* name;
        bool recordsFirst;
    } cases[] = {{"no room from the start", false}, {"room runs out", true}};
    attach();
    client->startLoop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t records = sentOf(0x416).size();
        const size_t ends = sentOf(0x40F).size();
        client->setRoom(c.recordsFirst ? 33360 : 33359);
        startStream(8, 1e6);
        ScopeCallLog::reset();
        if (c.recordsFirst) {
            ASSERT_TRUE(waitFor(0x416, records + 2));
            EXPECT_TRUE(ScopeCallLog::callsOf("ScpStop").empty());
            client->setRoom(33359);
        }
        ASSERT_TRUE(waitFor(0x40F, ends + 1));
        settle();
        EXPECT_EQ(std::vector<std::string>{"ScpStop"}, ScopeCallLog::callsOf("ScpStop"));
        EXPECT_EQ(ends + 1, sentOf(0x40F).size());
        EXPECT_EQ(0x40Fu, streamCommands().back());
        if (!c.recordsFirst) {
            EXPECT_EQ(records, sentOf(0x416).size());
        }

        simulate("fail ScpStop -1");
        EXPECT_EQ(0u, ask(0x40B)->status());
    }
}

// A stop that fails still ends the stream for the server, but does not
// count as stopped: a failing 0x40B then answers the library's status.
TEST_F(OscilloscopeStreamTest, AFailedOverflowStopIsNotAStop)
{
    attach();
    client->setQueueSize(1000000);
    simulate("fail ScpStop -1");
    startStream(8, 1e6);
    client->startLoop();
    ASSERT_TRUE(waitFor(0x40F));
    simulate("fail ScpStop -1");
    EXPECT_EQ(2u, ask(0x40B)->status());
    EXPECT_EQ(0u, ask(0x40B)->status());
}

// The library's end while a record is still ready: 0x40F comes behind the
// record, once; the data-ready event only marks it, the wake-up sends it.
TEST_F(OscilloscopeStreamTest, AnEndReportedWhileARecordIsReadyComesBehindIt)
{
    attach();
    simulate("streamlimit 20001 1");
    startStream(8, 1e6);
    ASSERT_TRUE(waitUntilDataReady());
    worker->handleEvent(3, 0);
    EXPECT_TRUE(client->sent().empty());
    worker->handleEvent(2, 0);
    EXPECT_TRUE(sentOf(0x416).empty());
    worker->wakeUp();
    worker->handleEvent(3, 0);
    std::vector<uint32_t> commands;
    for (const SentMessage& sent : client->sent())
        commands.push_back(sent.command);
    EXPECT_EQ((std::vector<uint32_t>{0x40E, 0x416, 0x40F}), commands);
}

TEST_F(OscilloscopeStreamTest, TheLibrarysEndOfTheStreamGivesOneStreamEnd)
{
    attach();
    simulate("streamlimit 20001 2");
    startStream(8, 1e6);
    client->startLoop();
    ASSERT_TRUE(waitFor(0x40F));
    simulate("event 20001 1 3 0");
    settle();
    EXPECT_EQ((std::vector<uint32_t>{0x416, 0x416, 0x40F}), streamCommands());
    EXPECT_TRUE(ScopeCallLog::callsOf("ScpStop").empty());
}

// No stream runs after a start that the library refused, as after none: a
// 0x40B answers success and sends no 0x40F, and owes no end. The next stream
// that the library ends by itself sends its records, then its one 0x40F.
TEST_F(OscilloscopeStreamTest, AStopWithoutARunningStreamOwesNoEnd)
{
    const struct {
        const char* name;
        bool refusedStart;
    } cases[] = {{"no start before", false}, {"a start that the library refused", true}};
    attach();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t records = sentOf(0x416).size();
        const size_t ends = sentOf(0x40F).size();
        if (c.refusedStart) {
            simulate("fail ScpStart -1");
            EXPECT_EQ("Unsuccessful", refusal<LibQorvan::UnsuccessfulException>(0x40A, streamSettings(8, 1e6)));
        }
        EXPECT_EQ(0u, ask(0x40B)->status());
        worker->wakeUp(); // the one that the stop asks for
        EXPECT_EQ(ends, sentOf(0x40F).size());

        simulate("streamlimit 20001 2");
        startStream(8, 1e6);
        client->startLoop();
        ASSERT_TRUE(waitFor(0x416, records + 2));
        settle();
        client->stopLoop();
        EXPECT_EQ(ends + 1, sentOf(0x40F).size());
        EXPECT_EQ(0x40Fu, streamCommands().back());
    }
}

// A start in stream mode that the library refuses while a stream runs
// leaves that stream: it streams on under its one 0x40E, and its stop ends
// it with one 0x40F.
TEST_F(OscilloscopeStreamTest, AStartRefusedWhileAStreamRunsLeavesThatStream)
{
    attach();
    ASSERT_NO_FATAL_FAILURE(streamFirstRecord());
    EXPECT_EQ("Measurement running",
              refusal<LibQorvan::MeasurementRunningException>(0x40A, streamSettings(8, 1e6)));
    client->startLoop();
    const size_t records = sentOf(0x416).size();
    ASSERT_TRUE(waitFor(0x416, records + 2));
    EXPECT_EQ(1u, sentOf(0x40E).size());

    EXPECT_EQ(0u, ask(0x40B)->status());
    ASSERT_TRUE(waitFor(0x40F));
    settle();
    EXPECT_EQ(1u, sentOf(0x40F).size());
    EXPECT_EQ(0x40Fu, streamCommands().back());
}

// 0x40B and 0x40A served back to back, before the loop takes the end event
// that the stop has the library queue: the stopped stream's 0x40F goes out
// before the start is answered, and the new stream delivers records and
// ends only at its own stop.
TEST_F(OscilloscopeStreamTest, AStreamStartedRightAfterAStopIsTheNewStream)
{
    attach();
    ASSERT_NO_FATAL_FAILURE(streamFirstRecord());
    EXPECT_EQ(0u, ask(0x40B)->status());
    startStream(8, 1e6);
    EXPECT_EQ(1u, sentOf(0x40F).size());
    EXPECT_EQ(0x40Fu, client->sent().back().command);

    const size_t records = sentOf(0x416).size();
    client->startLoop();
    ASSERT_TRUE(waitFor(0x416, records + 2));
    settle();
    EXPECT_EQ(1u, sentOf(0x40F).size());
    EXPECT_EQ(0u, ask(0x40B)->status());
    ASSERT_TRUE(waitFor(0x40F, 2));
    settle();
    EXPECT_EQ(2u, sentOf(0x40F).size());
    EXPECT_EQ(0x40Fu, streamCommands().back());
}

// Detached, the records are taken from the library unpacked (read into no
// buffer) and go nowhere, and nothing stops the stream.
TEST_F(OscilloscopeStreamTest, ADetachedWorkerStreamsOnUnstopped)
{
    attach();
    ASSERT_EQ(0u, ask(0x107)->status());
    startStream(8, 1e6);
    worker->detachClient();
    const auto deadline = std::chrono::steady_clock::now() + testDeadline;
    while (ScopeCallLog::callsOf("ScpGetDataRaw").size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::vector<std::string> reads = ScopeCallLog::callsOf("ScpGetDataRaw");
    EXPECT_GE(reads.size(), 3u);
    for (const std::string& read : reads)
        EXPECT_EQ("ScpGetDataRaw 2 0 33333 [00]", read);
    EXPECT_TRUE(ScopeCallLog::callsOf("ScpStop").empty());
    EXPECT_TRUE(client->sent().empty());
}

// Sixteen records ready at once (the stream has overrun and ended), and a
// data-ready event for each, as a library may queue them: one wake-up serves
// the events and takes one pass of four records, so that the loop serves
// others in between; the following wake-ups send the rest in order, then
// 0x40F.
TEST_F(OscilloscopeStreamTest, OneWakeUpSendsOnePassOfRecordsWhateverTheEvents)
{
    attach();
    simulate("speed 1000");
    startStream(8, 1e6);
    const auto deadline = std::chrono::steady_clock::now() + testDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ScpIsDataReady(handle))
            break;
    }
    for (int i = 0; i < 12; ++i)
        simulate("event 20001 1 2 0");
    worker->wakeUp();
    EXPECT_EQ(size_t{OscilloscopeStream::recordsPerPass}, sentOf(0x416).size());
    EXPECT_TRUE(ScpIsDataReady(handle));

    client->startLoop();
    ASSERT_TRUE(waitFor(0x40F));
    const std::vector<SentMessage> records = sentOf(0x416);
    ASSERT_EQ(16u, records.size());
    for (uint64_t k = 0; k < records.size(); ++k)
        EXPECT_EQ(rawSample(k * 33333), records[k].payload.at(16)) << "record " << k;
    EXPECT_EQ(1u, sentOf(0x40F).size());
    EXPECT_EQ(0x40Fu, streamCommands().back());
}

} // namespace
