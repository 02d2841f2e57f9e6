// The stream on its own, driven as its worker drives it: the library's
// events and the passes of the worker's wake-ups called one by one, with a
// fake client and no socket. Whichever way a stream ends, it sends one
// 0x40F, behind its last record, and nothing after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/Oscilloscope.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/ScopeCallLog.h"
#include "tests/workers/TestDeadline.h"
#include "tests/workers/WorkerFixture.h"
#include "workers/MeasurementData.h"
#include "workers/OscilloscopeStream.h"

namespace {

using State = OscilloscopeStream::State;

constexpr double pi = 3.14159265358979323846;
constexpr uint32_t recordLength = 33333;

// Channel 0 of 20001 at 8 bits and range 8: the raw u8 sample n.
uint8_t rawSample(uint64_t n)
{
    const double v = 0.75 * 8.0 * std::sin(2 * pi * static_cast<double>(n) / 100.0);
    return static_cast<uint8_t>(128 + std::llround(v / 8.0 * 127.0));
}

class OscilloscopeStreamStateTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        ScopeCallLog::reset();
        scope = open<LibQorvan::Oscilloscope>(20001, QV_DEVICETYPE_OSCILLOSCOPE);
        data = std::make_unique<MeasurementData>(*scope);
        stream = std::make_unique<OscilloscopeStream>(*scope, *data);
    }

    void TearDown() override
    {
        stream.reset();
        data.reset();
        scope.reset();
        WorkerTest::TearDown();
    }

    // The next case of a table: the last case's stream stopped and its events
    // taken, a new stream and a new client.
    void nextCase()
    {
        ScpStop(scope->handle());
        uint32_t event = 0;
        uint32_t value = 0;
        while (ObjGetEvent(scope->handle(), &event, &value)) {
        }
        stream = std::make_unique<OscilloscopeStream>(*scope, *data);
        client = std::make_unique<FakeClient>(7);
        ScopeCallLog::reset();
    }

    // What a start in stream mode does: channel 0 of two at 8 bits and 1 MHz,
    // records of 33333 samples.
    void startStream()
    {
        const QvHandle h = scope->handle();
        ScpSetMeasureMode(h, 1);
        ScpChSetEnabled(h, 0, true);
        ScpChSetEnabled(h, 1, false);
        ScpSetSampleFrequency(h, 1e6);
        ASSERT_EQ(recordLength, ScpSetRecordLength(h, recordLength));
        stream->start(recordLength, 8);
        data->started({true, false});
        ScpStart(h);
        ASSERT_EQ(0, LibGetLastStatus());
        stream->started(client.get());
    }

    // Takes the library's events of the instrument until that many records
    // are ready: with each data-ready event taken the library queues one for
    // the next record. Then the library's clock is all but held, so that no
    // more than one record more completes, and none overruns the stream.
    void waitForRecords(int records)
    {
        for (int ready = 0; ready < records;)
            ready += takeEvent() == 2 ? 1 : 0;
        simulate("speed 0.0001");
    }

    // Takes the library's events until its end of the stream.
    void waitForTheLibrarysEnd()
    {
        while (takeEvent() != 3) {
        }
    }

    // The next event the library queues for the instrument.
    uint32_t takeEvent()
    {
        const auto deadline = std::chrono::steady_clock::now() + testDeadline;
        uint32_t event = 0;
        uint32_t value = 0;
        while (!ObjGetEvent(scope->handle(), &event, &value)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no event from the library");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return event;
    }

    // The passes of the wake-ups that follow, until none is due.
    void servePasses()
    {
        for (int i = 0; i < 100 && stream->serve(client.get()); ++i) {
        }
    }

    // The commands received, each with its channel: "0:40e 2:416 2:40f".
    std::string received() const
    {
        std::string text;
        for (const SentMessage& sent : client->sent()) {
            char item[16];
            std::snprintf(item, sizeof item, "%s%u:%x", text.empty() ? "" : " ", sent.channel, sent.command);
            text += item;
        }
        return text;
    }

    // That many records on channel 2, as received() writes them.
    static std::string records(size_t count)
    {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += " 2:416";
        return text;
    }

    size_t sentOf(uint32_t command) const
    {
        size_t n = 0;
        for (const SentMessage& sent : client->sent())
            n += sent.command == command ? 1 : 0;
        return n;
    }

    // Whatever comes of a stream that has ended sends nothing more.
    void expectNothingMore()
    {
        const size_t before = client->sent().size();
        stream->dataReady(client.get());
        stream->libraryEnded(client.get());
        EXPECT_FALSE(stream->serve(client.get()));
        EXPECT_EQ(before, client->sent().size()) << received();
    }

    std::unique_ptr<FakeClient> client = std::make_unique<FakeClient>(7);
    std::unique_ptr<LibQorvan::Oscilloscope> scope;
    std::unique_ptr<MeasurementData> data;
    std::unique_ptr<OscilloscopeStream> stream;
};

// The stop drops what waits on channel 2 and sends nothing itself; the
// library's end event that the stop queues changes nothing; the next pass
// sends the 0x40F, behind the reply. (The 0x416 of the first pass stay in the
// record of the fake client: its queue only notes that it was cleared.)
TEST_F(OscilloscopeStreamStateTest, AStopWhileRecordsArePendingEndsTheStreamOnce)
{
    simulate("speed 10");
    startStream();
    waitForRecords(6);
    stream->dataReady(client.get());
    EXPECT_TRUE(stream->serve(client.get()));
    ASSERT_EQ(State::RecordsReady, stream->state());

    const std::unique_ptr<Message> reply = stream->stop(1, client.get());
    EXPECT_EQ(0u, reply->status());
    EXPECT_EQ(std::vector<uint32_t>{2}, client->clearedQueues());
    EXPECT_EQ("0:40e" + records(4), received());
    stream->libraryEnded(client.get());
    servePasses();
    EXPECT_EQ("0:40e" + records(4) + " 2:40f", received());
    EXPECT_EQ(State::Ended, stream->state());
    expectNothingMore();
}

// The stop of the queue rule comes after the pass's records; the 0x40F waits
// for the next pass, behind the end event that the stop has the library
// queue. A 0x40B that the library refuses then answers success.
TEST_F(OscilloscopeStreamStateTest, AnOverflowStopWhileRecordsArePendingEndsTheStreamOnce)
{
    simulate("speed 10");
    startStream();
    waitForRecords(6);
    client->setQueueSize(1000000);
    stream->dataReady(client.get());
    EXPECT_TRUE(stream->serve(client.get()));
    EXPECT_EQ(State::StoppingByServer, stream->state());
    EXPECT_EQ(std::vector<std::string>{"ScpStop"}, ScopeCallLog::callsOf("ScpStop"));
    EXPECT_EQ("0:40e" + records(4), received());

    stream->libraryEnded(client.get());
    servePasses();
    EXPECT_EQ("0:40e" + records(4) + " 2:40f", received());
    EXPECT_EQ(State::StoppedByServer, stream->state());
    expectNothingMore();
    simulate("fail ScpStop -1");
    EXPECT_EQ(0u, stream->stop(2, client.get())->status());
}

// The library ends the stream after eight records, all still ready: every
// record goes out, in order, then one 0x40F; the data-ready event only marks
// them. Reported before the stream's first data-ready event, the end still
// lets the data information go first.
TEST_F(OscilloscopeStreamStateTest, TheLibrarysEndWhileRecordsAreReadySendsThemAllThenOneEnd)
{
    const struct {
        const char* name;
        bool endFirst;
    } cases[] = {{"end behind the data-ready event", false}, {"end before it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        simulate("speed 10");
        simulate("streamlimit 20001 8");
        startStream();
        waitForTheLibrarysEnd();
        if (c.endFirst) {
            stream->libraryEnded(client.get());
        } else {
            stream->dataReady(client.get());
            stream->libraryEnded(client.get());
        }
        EXPECT_EQ(0u, sentOf(0x416));
        servePasses();
        EXPECT_EQ("0:40e" + records(8) + " 2:40f", received());
        const std::vector<SentMessage> sent = client->sent();
        for (uint64_t k = 0; k + 2 < sent.size(); ++k)
            EXPECT_EQ(rawSample(k * recordLength), sent[k + 1].payload.at(16)) << "record " << k;
        expectNothingMore();
    }
}

// A pass that fails ends the stream at once: the instrument is stopped, so
// that it takes the next start, 0x40F follows the records sent before, and
// the library is not asked for records again.
TEST_F(OscilloscopeStreamStateTest, AFailedPassEndsTheStream)
{
    simulate("speed 10");
    startStream();
    waitForRecords(6);
    stream->dataReady(client.get());
    simulate("fail ScpGetDataRaw -3");
    EXPECT_EQ("Invalid handle", errorText<LibQorvan::InvalidHandleException>([&] { stream->serve(client.get()); }));
    EXPECT_EQ("0:40e 2:40f", received());
    EXPECT_EQ(State::Ended, stream->state());
    EXPECT_EQ(std::vector<std::string>{"ScpStop"}, ScopeCallLog::callsOf("ScpStop"));
    ScopeCallLog::reset();
    expectNothingMore();
    EXPECT_TRUE(ScopeCallLog::callsOf("ScpGetDataRaw").empty());
    startStream();
}

// A library may queue the end event of a stopped stream only after the next
// start: the first end taken then is the stopped stream's, which has had its
// 0x40F, and the new stream streams on until its own end.
TEST_F(OscilloscopeStreamStateTest, AnEndOwedByAStopDoesNotEndTheNextStream)
{
    simulate("speed 10");
    startStream();
    waitForRecords(2);
    stream->dataReady(client.get());
    servePasses();
    EXPECT_EQ(0u, stream->stop(1, client.get())->status());
    stream->finishEnded(client.get());
    EXPECT_EQ(1u, sentOf(0x40F));

    simulate("speed 10");
    startStream();
    stream->libraryEnded(client.get());
    EXPECT_EQ(State::Started, stream->state());
    const size_t records = sentOf(0x416);
    waitForRecords(1);
    stream->dataReady(client.get());
    servePasses();
    EXPECT_LT(records, sentOf(0x416));
    EXPECT_EQ(1u, sentOf(0x40F));

    stream->libraryEnded(client.get());
    servePasses();
    EXPECT_EQ(2u, sentOf(0x40F));
    EXPECT_EQ(State::Ended, stream->state());
    expectNothingMore();
}

// The library ends the stream by itself just before the next start, its end
// event not yet taken: the start succeeds, the ended stream has its 0x40F
// then, and the end event taken after the start is that stream's. The new
// stream sends its data information and every record, then one 0x40F of its
// own at its end.
TEST_F(OscilloscopeStreamStateTest, AnEndTakenAfterTheNextStartIsTheEndedStreams)
{
    simulate("speed 10");
    simulate("streamlimit 20001 2");
    startStream();
    waitForTheLibrarysEnd();
    stream->dataReady(client.get());
    servePasses();
    ASSERT_EQ(State::Streaming, stream->state());
    ASSERT_EQ("0:40e" + records(2), received());

    simulate("streamlimit 20001 3");
    startStream();
    EXPECT_EQ("0:40e" + records(2) + " 2:40f", received());
    stream->libraryEnded(client.get());
    EXPECT_EQ(State::Started, stream->state());

    waitForTheLibrarysEnd();
    stream->dataReady(client.get());
    stream->libraryEnded(client.get());
    servePasses();
    EXPECT_EQ("0:40e" + records(2) + " 2:40f 0:40e" + records(3) + " 2:40f", received());
    EXPECT_EQ(State::Ended, stream->state());
    expectNothingMore();
}

// Records left for a pass go out only while the instrument streams: not
// after a start in another mode, nor after a start that failed once it had
// set another mode.
TEST_F(OscilloscopeStreamStateTest, APendingPassOutsideStreamModeSendsNoRecord)
{
    const struct {
        const char* name;
        bool startedInBlockMode;
    } cases[] = {{"a start in block mode", true}, {"a start that failed in block mode", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        simulate("speed 10");
        startStream();
        waitForRecords(6);
        stream->dataReady(client.get());
        EXPECT_TRUE(stream->serve(client.get()));
        ScpSetMeasureMode(scope->handle(), 2);
        if (c.startedInBlockMode)
            stream->startOtherMode();
        EXPECT_FALSE(stream->serve(client.get()));
        EXPECT_EQ("0:40e" + records(4), received());
    }
}

} // namespace
