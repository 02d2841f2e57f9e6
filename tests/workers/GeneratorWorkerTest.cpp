/*
 * Runs a GeneratorWorker against a simulated generator and checks the bytes it answers, the
 * instrument calls it makes and the events it sends. Requests are built as Wire payloads, mostly
 * from SentSettings, and handed straight to the worker; replies are compared with byte records
 * that Report and the capability builders write out independently. GeneratorCalls and LibraryProbe
 * record what reaches the instrument, so a test resets them just before the step it wants to
 * observe. The fixture starts no client loop itself: tests that wait for instrument events start
 * and stop it, while range events come from the request handling and need no loop.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/Generator.h"
#include "instrument/LibraryStatus.h"
#include "tests/workers/GeneratorCalls.h"
#include "tests/workers/WorkerFixture.h"
#include "tests/workers/Wire.h"
#include "workers/GeneratorWorker.h"

using GeneratorCalls::call;

namespace {

// Carries a double as its 64 bits, so comparisons on the wire are exact to the bit and a NaN
// travels unchanged instead of failing to equal itself.
uint64_t f64(double value)
{
    return std::bit_cast<uint64_t>(value);
}

// The cast wraps modulo 256, so -1, used here for no mode or no signal type, goes out as 0xFF.
uint8_t i8(int8_t value)
{
    return static_cast<uint8_t>(value);
}

// The fields of a received settings blob (0x507, 0x524), in wire order, with
// values the simulated generator takes as they are.
struct SentSettings {
    // Differs from zero like many defaults here, so a field that was dropped or read at the wrong
    // offset shows up as a difference in the report.
    uint64_t burstCount = 1;
    int8_t mode = 0;
    uint8_t outputOn = 0;
    int8_t signalType = 0;
    double amplitude = 1.5;
    // With 1 the range index is not used. Tests that want a particular range set this to 0 and
    // choose rangeIndex themselves.
    uint8_t autoRanging = 1;
    uint32_t rangeIndex = 0;
    double frequency = 2000.0;
    int8_t frequencyMode = 0;
    double offset = 0.5;
    double phase = 0.25;
    double symmetry = 0.375;
    // A count of samples, independent of the bytes in samples. Tests set the two apart on purpose,
    // such as 77 with no bytes at all, which is stored without complaint, or 5 with nine bytes,
    // which is refused.
    uint64_t dataLength = 0;
    std::vector<uint8_t> samples;
    double width = 1e-4;
    double leadingEdgeTime = 1e-8;
    double trailingEdgeTime = 2e-8;
    uint64_t burstSampleCount = 100;
    uint64_t burstSegmentCount = 4;

    // The record behind the blob's length.
    std::vector<uint8_t> record() const
    {
        // The fixed fields before the samples take 69 bytes and those after them 40, so a record
        // with M sample bytes is 109 + M long. Tests that cut or extend a record count on this
        // size.
        Wire wire;
        wire.u64(burstCount).u8(i8(mode)).u8(outputOn).u8(i8(signalType)).u64(f64(amplitude)).u8(autoRanging);
        wire.u32(rangeIndex).u64(f64(frequency)).u8(i8(frequencyMode)).u64(f64(offset)).u64(f64(phase));
        // Two counts follow each other here: dataLength in samples as u64, then the size of the
        // sample data in bytes as u32. The second tells the reader where the width begins.
        wire.u64(f64(symmetry)).u64(dataLength).u32(static_cast<uint32_t>(samples.size()));
        std::vector<uint8_t> bytes = wire.bytes();
        bytes.insert(bytes.end(), samples.begin(), samples.end());
        // The sample bytes stand in the middle of the record, so the fields behind them are built
        // in a second Wire and appended afterwards.
        Wire tail;
        tail.u64(f64(width)).u64(f64(leadingEdgeTime)).u64(f64(trailingEdgeTime)).u64(burstSampleCount);
        tail.u64(burstSegmentCount);
        bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
        return bytes;
    }
};

// The settings as 0x523 reports them, in its order.
struct Report {
    int8_t mode = 0;
    uint64_t burstCount = 0;
    uint64_t burstSampleCount = 0;
    uint64_t burstSegmentCount = 0;
    uint8_t outputOn = 0;
    uint8_t outputInvert = 0;
    int8_t signalType = 0;
    double amplitude = 0.0;
    int8_t frequencyMode = 0;
    double frequency0 = 0.0;
    double frequency1 = 0.0;
    double offset = 0.0;
    double phase = 0.0;
    double symmetry = 0.0;
    double width = 0.0;
    double leadingEdgeTime = 0.0;
    double trailingEdgeTime = 0.0;
    uint64_t dataLength = 0;

    // What a received blob stores in a new worker.
    static Report of(const SentSettings& s)
    {
        // Auto ranging, the range index and the sample bytes have no field in the report and are
        // left out. Output invert is not part of a received blob, so it keeps its zero.
        Report r;
        r.mode = s.mode;
        r.burstCount = s.burstCount;
        r.burstSampleCount = s.burstSampleCount;
        r.burstSegmentCount = s.burstSegmentCount;
        // The flag is reported as 0 or 1 whatever was sent: a received 5 comes back as 1.
        r.outputOn = s.outputOn != 0;
        r.signalType = s.signalType;
        r.amplitude = s.amplitude;
        r.frequencyMode = s.frequencyMode;
        // One frequency arrives, but two are kept, one for each of the modes 0 and 1. With another
        // mode, such as 2 or -1, both slots stay 0 here, which is what a new worker reports.
        if (s.frequencyMode == 0)
            r.frequency0 = s.frequency;
        if (s.frequencyMode == 1)
            r.frequency1 = s.frequency;
        r.offset = s.offset;
        r.phase = s.phase;
        r.symmetry = s.symmetry;
        r.width = s.width;
        r.leadingEdgeTime = s.leadingEdgeTime;
        r.trailingEdgeTime = s.trailingEdgeTime;
        r.dataLength = s.dataLength;
        return r;
    }

    Wire blob() const
    {
        // The fields take 109 bytes, 113 with the length in front. The order differs from that of
        // SentSettings::record, and the numeric offsets used in the tests below depend on it, for
        // example 29 for outputOn and 49 for frequency1.
        Wire record;
        record.u8(i8(mode)).u64(burstCount).u64(burstSampleCount).u64(burstSegmentCount).u8(outputOn);
        record.u8(outputInvert).u8(i8(signalType)).u64(f64(amplitude)).u8(i8(frequencyMode));
        record.u64(f64(frequency0)).u64(f64(frequency1)).u64(f64(offset)).u64(f64(phase)).u64(f64(symmetry));
        record.u64(f64(width)).u64(f64(leadingEdgeTime)).u64(f64(trailingEdgeTime)).u64(dataLength);
        return Wire().blob(record);
    }
};

// One trigger setting element: u32 length, u8 enabled, i8 bit number, then
// `extra` further bytes.
Wire triggerElement(uint8_t enabled, int8_t bitNumber, uint32_t extra = 0)
{
    Wire element;
    // The length counts the two flag bytes and the further ones, but not itself, so a plain
    // element is 6 bytes on the wire with a length of 2.
    element.u32(2 + extra).u8(enabled).u8(i8(bitNumber));
    for (uint32_t i = 0; i < extra; ++i)
        element.u8(0xEE);
    return element;
}

// A blob of these record bytes.
Wire blobOf(const std::vector<uint8_t>& record)
{
    // The length is taken from the bytes given, so a record that was cut short still makes a
    // well-formed blob. A failure then comes from reading the fields, not from the blob's own
    // bounds.
    Wire blob;
    blob.u32(static_cast<uint32_t>(record.size()));
    for (uint8_t byte : record)
        blob.u8(byte);
    return blob;
}

// A settings request of the generators with one trigger input and output:
// the blob, then input kind 1 and output event 2, both enabled.
Wire settingsRequest(const SentSettings& settings, uint32_t surplus = 0)
{
    std::vector<uint8_t> record = settings.record();
    // The surplus lies inside the blob's length. With 7 surplus bytes the default record grows
    // from 109 to 116 bytes, and a reader has to go by the length to find the trigger elements
    // behind it.
    record.resize(record.size() + surplus, 0xAB);
    return blobOf(record).append(triggerElement(1, 1)).append(triggerElement(1, 2));
}

std::vector<uint8_t> payloadOf(const Message& message)
{
    return std::vector<uint8_t>(message.payload(), message.payload() + message.payloadSize());
}

// A response as the client's dispatcher makes it: the status of a library
// exception, status 1 and the text of any other.
struct Answer {
    // 0 stands for a request that was answered. The text is then empty, while a refusal leaves the
    // payload empty.
    uint16_t status;
    std::vector<uint8_t> payload;
    std::string text;
};

// Gives each test a worker, a client and helpers that send requests by a direct call. The helpers
// that read settings and state do so through 0x523, so they see what the worker reports and not
// its members.
class GeneratorWorkerTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        // Comes after the base set-up, so that calls recorded up to this point do not count
        // towards the test.
        GeneratorCalls::reset();
    }

    void TearDown() override
    {
        WorkerTest::TearDown();
        // Comes after the base tear-down, so calls recorded during it are not left for the next
        // test.
        GeneratorCalls::reset();
    }

    // The generator of 20003 unless said otherwise, attached to a new client
    // 5 whose loop the test starts when it needs events.
    GeneratorWorker& attached(uint32_t serialNumber = 20003)
    {
        // Must run before the other helpers, as both pointers are null until then. Calling it
        // again in a test would redirect them to a new client and worker.
        client = &addClient(5);
        worker = &keep(new GeneratorWorker(open<LibQorvan::Generator>(serialNumber, QV_DEVICETYPE_GENERATOR)));
        worker->attachClient(client);
        return *worker;
    }

    std::unique_ptr<Message> ask(uint32_t command, const Wire& payload = Wire()) const
    {
        // Sends the request without a dispatcher in between, so a refusal reaches the caller as an
        // exception. The checks hold for each answered request: the response repeats the command
        // and id and is marked as a response.
        const std::unique_ptr<Message> req(Message::createRequest(
            command, static_cast<uint32_t>(payload.size()), payload.bytes().data()));
        std::unique_ptr<Message> response = worker->handleRequest(*req);
        EXPECT_EQ(command, response->command());
        EXPECT_EQ(req->id(), response->id());
        EXPECT_EQ(MessageKind::Response, response->kind());
        return response;
    }

    Answer answer(uint32_t command, const Wire& payload = Wire()) const
    {
        // Turns a refusal into a value, so that a test can compare status and text. The library's
        // exception is caught first because its status would be lost if a handler for
        // std::exception took it.
        try {
            return {0, payloadOf(*ask(command, payload)), ""};
        } catch (const LibQorvan::Exception& error) {
            return {statusToErrorCode(error.status()), {}, error.what()};
        } catch (const std::exception& error) {
            return {1, {}, error.what()};
        }
    }

    std::string outOfRange(uint32_t command, const Wire& payload) const
    {
        // Expects a refusal with status 1, that is, one that is not a library exception, and hands
        // back the text for the caller to compare. The text may be that of a short payload or of a
        // bad index.
        const Answer refused = answer(command, payload);
        EXPECT_EQ(1, refused.status) << std::hex << command;
        return refused.text;
    }

    // The settings part of the 0x523 reply.
    std::vector<uint8_t> report() const
    {
        std::vector<uint8_t> bytes = payloadOf(*ask(0x523));
        // 113 is the 4 bytes of length plus the 109 bytes of fields that Report::blob writes. The
        // state and the trigger elements behind them are cut off.
        bytes.resize(113);
        return bytes;
    }

    // `size` bytes of it from `offset`.
    std::vector<uint8_t> reportField(size_t offset, size_t size) const
    {
        // Offsets count from the start of the reply, length included: the mode is at 4, the
        // amplitude at 32 and the stored data length at 105.
        const std::vector<uint8_t> bytes = report();
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + size);
    }

    // The state blob of the 0x523 reply: running, burst active, controllable.
    std::vector<uint8_t> state() const
    {
        const std::vector<uint8_t> bytes = payloadOf(*ask(0x523));
        // Seven bytes: a length of 3 in the first four, then the flags. In the result, index 4 is
        // running, 5 is burst active and 6 is controllable.
        return std::vector<uint8_t>(bytes.begin() + 113, bytes.begin() + 120);
    }

    std::vector<SentMessage> events(uint32_t command) const
    {
        std::vector<SentMessage> found;
        for (const SentMessage& sent : client->sent()) {
            if (sent.command == command)
                found.push_back(sent);
        }
        return found;
    }

    // The payloads of the 0x522 events sent so far.
    std::vector<std::vector<uint8_t>> rangeEvents() const
    {
        std::vector<std::vector<uint8_t>> payloads;
        // An event answers no request, so its id is 0. The payload is the index of the range as
        // u32, not the range's value.
        for (const SentMessage& sent : events(GeneratorWorker::eventAmplitudeRangeChanged)) {
            EXPECT_EQ(1u, sent.channel);
            EXPECT_EQ(MessageKind::Event, sent.kind);
            EXPECT_EQ(0u, sent.id);
            payloads.push_back(sent.payload);
        }
        return payloads;
    }

    // The payload of a range event or of a status reply for this value, for direct comparison.
    static std::vector<uint8_t> u32(uint32_t value) { return Wire().u32(value).bytes(); }

    FakeClient* client = nullptr;
    GeneratorWorker* worker = nullptr;
};

// ---- Settings stored, reported and kept ----

TEST_F(GeneratorWorkerTest, ANewWorkerReportsZeroSettingsTheStateAndZeroTriggerSettings)
{
    // The reply is the settings blob, the state blob, then one element for the trigger input and
    // one for the output. Controllable is the one flag set.
    attached();
    EXPECT_EQ(3u, static_cast<uint32_t>(worker->type()));
    const Wire expected = Report().blob()
                              .append(Wire().u32(3).u8(0).u8(0).u8(1))
                              .append(triggerElement(0, 0))
                              .append(triggerElement(0, 0));
    EXPECT_EQ(expected.bytes(), payloadOf(*ask(0x523)));
    // The opened generator runs continuously: no burst to ask about.
    EXPECT_TRUE(GeneratorCalls::callsOf("GenIsBurstActive").empty());
}

TEST_F(GeneratorWorkerTest, StoredSettingsAreReportedWithoutReachingTheInstrument)
{
    attached();
    SentSettings sent;
    // Mode 8, output 5 and signal type 5 all differ from a new worker's zeros, and the 5 also
    // shows that the output flag is reduced to 1.
    sent.mode = 8;
    sent.outputOn = 5;
    sent.signalType = 5;
    sent.frequencyMode = 1;
    sent.frequency = 5000.0;
    sent.dataLength = 77;
    ASSERT_TRUE(ask(0x524, settingsRequest(sent))->payloadSize() == 0);
    EXPECT_TRUE(GeneratorCalls::calls().empty());

    // Frequency mode 1 fills slot 1 only; a later blob for mode 0 keeps it.
    const Wire triggers = triggerElement(1, 1).append(triggerElement(1, 2));
    // The trigger elements come back as they were sent, and the state still says not running,
    // since 0x524 stores and does not start.
    EXPECT_EQ(Report::of(sent).blob().append(Wire().u32(3).u8(0).u8(0).u8(1)).append(triggers).bytes(),
              payloadOf(*ask(0x523)));
    SentSettings second = sent;
    second.frequencyMode = 0;
    second.frequency = 1500.0;
    ask(0x524, settingsRequest(second));
    Report expected = Report::of(second);
    // The second blob names mode 0 and writes 1500 into slot 0, so the 5000 of the first blob must
    // still be in slot 1.
    expected.frequency1 = 5000.0;
    EXPECT_EQ(expected.blob().bytes(), report());
}

TEST_F(GeneratorWorkerTest, AFrequencyModeWithoutASlotStoresNoFrequency)
{
    attached();
    SentSettings sent;
    sent.frequencyMode = 0;
    ask(0x524, settingsRequest(sent));
    // One value lies above the two slots and one below zero. The mode itself is stored and
    // reported, but its 9999 must appear in neither slot, and slot 0 keeps the 2000 of the first
    // blob.
    for (const int8_t mode : {int8_t{2}, int8_t{-1}}) {
        SentSettings other = sent;
        other.frequencyMode = mode;
        other.frequency = 9999.0;
        ask(0x524, settingsRequest(other));
        Report expected = Report::of(other);
        expected.frequency0 = sent.frequency;
        EXPECT_EQ(expected.blob().bytes(), report()) << int(mode);
    }
}

TEST_F(GeneratorWorkerTest, SampleDataInABlobGoToTheInstrumentAtOnce)
{
    attached();
    SentSettings sent;
    sent.dataLength = 4;
    sent.samples = std::vector<uint8_t>(9, 0x11); // four samples and a spare byte
    ask(0x524, settingsRequest(sent));
    // This is the one case in which 0x524 reaches the instrument. The count passed is the data
    // length of 4, and 32 is the raw type that the capabilities list.
    EXPECT_EQ(std::vector<std::string>{call("GenSetDataRawEx", "buffer", uint64_t{4}, 32u, 0u)}, GeneratorCalls::calls());
}

// The library reads data-length samples from the blob's bytes, so a count
// beyond them never reaches it; the record refused stores nothing either.
TEST_F(GeneratorWorkerTest, ASampleCountBeyondTheSampleDataIsRefused)
{
    attached();
    // These settings differ from those of the refused blobs, so a partial store would show in the
    // report at the end.
    SentSettings stored;
    stored.mode = 8;
    stored.signalType = 5;
    stored.frequencyMode = 1;
    stored.frequency = 5000.0;
    ask(0x524, settingsRequest(stored));
    // Nine bytes hold four two-byte samples, so 5 is one too many. The two large counts catch a
    // check that multiplies: 2^63 samples of 2 bytes wrap to 0 in 64 bits, and the maximum wraps
    // to 2^64 - 2.
    for (const uint64_t dataLength : {uint64_t{5}, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()}) {
        SentSettings sent;
        sent.frequency = 7.0;
        sent.dataLength = dataLength;
        sent.samples = std::vector<uint8_t>(9, 0x11);
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x524, settingsRequest(sent))) << dataLength;
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x507, settingsRequest(sent))) << dataLength;
    }
    EXPECT_TRUE(GeneratorCalls::calls().empty());
    EXPECT_EQ(Report::of(stored).blob().bytes(), report());
}

TEST_F(GeneratorWorkerTest, ABlobOneByteShortStoresTheFieldsBeforeTheLastOnly)
{
    attached();
    SentSettings sent;
    sent.frequencyMode = 1;
    sent.dataLength = 2;
    sent.samples = {1, 0, 2, 0};
    std::vector<uint8_t> record = sent.record();
    record.pop_back(); // L = 108 + M
    Wire payload = blobOf(record);
    // The blob's own length bounds the reading. Eight bytes behind it would be enough to complete
    // the last field if the reader ran on into the payload.
    payload.append(Wire().u64(0)); // more bytes after the blob do not help
    EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x524, payload));
    EXPECT_TRUE(GeneratorCalls::calls().empty());

    // The fields are stored as they are read, with two exceptions to expect: the last one could
    // not be read, and the frequency enters its slot only after the whole record has been read.
    // The samples, though complete, were not sent either.
    Report expected = Report::of(sent);
    expected.burstSegmentCount = 0;
    expected.frequency1 = 0.0;
    EXPECT_EQ(expected.blob().bytes(), report());
}

TEST_F(GeneratorWorkerTest, ALongerBlobIsSkippedToTheTriggerSettings)
{
    attached();
    SentSettings sent;
    // Seven bytes behind the known fields must be stepped over. If reading went on straight after
    // the last field, the 0xAB bytes would be taken for a trigger element's length.
    ask(0x524, settingsRequest(sent, 7));
    const std::vector<uint8_t> reply = payloadOf(*ask(0x523));
    const Wire triggers = triggerElement(1, 1).append(triggerElement(1, 2));
    // The triggers start at 120, behind 113 bytes of settings and 7 of state.
    EXPECT_EQ(triggers.bytes(), std::vector<uint8_t>(reply.begin() + 120, reply.end()));
}

TEST_F(GeneratorWorkerTest, ShortSettingsRequestsFail)
{
    attached();
    const SentSettings sent;
    const std::vector<uint8_t> record = sent.record();
    // A blob whose length passes the payload's end by one byte.
    std::vector<uint8_t> blobPastThePayload = blobOf(record).bytes();
    // The length is 109, and its lowest byte comes first, so adding one gives 110 with no carry.
    // The blob now claims one byte more than the payload holds.
    blobPastThePayload[0] += 1;
    Wire pastTheEnd;
    for (uint8_t byte : blobPastThePayload)
        pastTheEnd.u8(byte);
    const Wire cases[] = {
        Wire(),
        Wire().u8(0).u8(0).u8(0),
        pastTheEnd,
        // The blob and the input element, no output element.
        blobOf(record).append(triggerElement(1, 1)),
        // A trigger element of length 1.
        blobOf(record).append(Wire().u32(1).u8(1)).append(triggerElement(1, 2)),
    };
    // Storing and starting refuse the same short payloads with the same text. For 0x507 this
    // includes payloads whose settings blob is complete and only the trigger part is short.
    for (uint32_t command : {0x524u, 0x507u}) {
        for (const Wire& payload : cases)
            EXPECT_EQ("DataUnpacker: Out of range", outOfRange(command, payload))
                << std::hex << command << " " << std::dec << payload.size() << " bytes";
    }
}

TEST_F(GeneratorWorkerTest, SettingsOutliveADetachedSession)
{
    attached();
    SentSettings sent;
    sent.signalType = 6;
    ask(0x524, settingsRequest(sent));
    ask(0x511, Wire().u8(1));
    // The whole reply is kept, so settings, state and trigger elements are all compared after the
    // session changes hands.
    const std::vector<uint8_t> before = payloadOf(*ask(0x523));
    uint32_t id = 0;
    const std::vector<uint8_t> session = payloadOf(*ask(0x107));
    std::memcpy(&id, session.data(), sizeof id);
    worker->detachClient();

    FakeClient& next = addClient(6);
    // Reopening by id must give back this same worker, not a new one. A new worker would report
    // zeros and fail the comparison below.
    ASSERT_EQ(worker, openSession(id, &next));
    EXPECT_EQ(before, payloadOf(*ask(0x523)));
}

// ---- 0x507: the fixed order of application, start and stop ----

TEST_F(GeneratorWorkerTest, StartAppliesWhatTheSignalTypeAndModeNeedInTheirOrder)
{
    // Each case lists the full call sequence, so a missing, additional or reordered call fails it.
    // Codes become bits on the way: signal type 6 is sent as 64, mode 8 as 0x100, frequency mode 1
    // as 2, and -1 as 0.
    const struct {
        const char* name;
        int8_t signalType;
        int8_t frequencyMode;
        int8_t mode;
        uint8_t autoRanging;
        std::vector<std::string> calls;
    } cases[] = {
        {"sine, auto ranging, continuous", 0, 0, 0, 1,
         {call("GenSetSignalType", 1u), call("GenSetAmplitudeAutoRanging", true), call("GenSetAmplitude", 1.5),
          call("GenSetFrequencyMode", 1u), call("GenSetFrequency", 2000.0), call("GenSetOffset", 0.5),
          call("GenHasPhaseEx", 1u), call("GenSetPhase", 0.25), call("GenSetSymmetry", 0.375),
          call("GenSetMode", uint64_t{1}), call("GenStart")}},
        {"pulse, range 1, burst count", 6, 0, 1, 0,
         {call("GenSetSignalType", 64u), call("GenSetAmplitudeAutoRanging", false),
          call("GenGetAmplitudeRanges", "null", 0u), call("GenGetAmplitudeRanges", "buffer", 3u),
          call("GenSetAmplitudeRange", 2.0), call("GenSetAmplitude", 1.5), call("GenSetFrequencyMode", 1u),
          call("GenSetFrequency", 2000.0), call("GenSetOffset", 0.5), call("GenHasPhaseEx", 64u),
          call("GenSetPhase", 0.25), call("GenSetWidth", 1e-4), call("GenSetLeadingEdgeTime", 1e-8),
          call("GenSetTrailingEdgeTime", 2e-8), call("GenSetMode", uint64_t{2}), call("GenSetBurstCount", uint64_t{1}),
          call("GenStart")}},
        {"DC, burst sample count", 3, 0, 8, 1,
         {call("GenSetSignalType", 8u), call("GenSetOffset", 0.5), call("GenHasPhaseEx", 8u),
          call("GenSetMode", uint64_t{0x100}), call("GenSetBurstSampleCount", uint64_t{100}), call("GenStart")}},
        {"DC, a frequency mode without a slot", 3, 2, 9, 1,
         {call("GenSetSignalType", 8u), call("GenSetOffset", 0.5), call("GenHasPhaseEx", 8u),
          call("GenSetMode", uint64_t{0x200}), call("GenSetBurstSampleCount", uint64_t{100}), call("GenStart")}},
        {"arbitrary, frequency mode 1, burst segment count", 5, 1, 10, 1,
         {call("GenSetSignalType", 32u), call("GenSetAmplitudeAutoRanging", true), call("GenSetAmplitude", 1.5),
          call("GenSetFrequencyMode", 2u), call("GenSetFrequency", 2000.0), call("GenSetOffset", 0.5),
          call("GenHasPhaseEx", 32u), call("GenSetPhase", 0.25), call("GenSetMode", uint64_t{0x400}),
          call("GenSetBurstSegmentCount", uint64_t{4}), call("GenStart")}},
        {"no signal type, no mode", -1, 0, -1, 1,
         {call("GenSetSignalType", 0u), call("GenHasPhaseEx", 0u), call("GenSetMode", uint64_t{0}), call("GenStart")}},
    };
    attached();
    // A burst lasts long enough to be seen running.
    simulate("speed 0.001");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SentSettings sent;
        sent.signalType = c.signalType;
        sent.frequencyMode = c.frequencyMode;
        sent.mode = c.mode;
        sent.autoRanging = c.autoRanging;
        // Matters in the one case without auto ranging: the list is read in two calls, first for
        // its count and then for its 3 values, and index 1 picks 2.0.
        sent.rangeIndex = 1;
        LibraryProbe::reset();
        GeneratorCalls::reset();
        EXPECT_EQ(0u, ask(0x507, settingsRequest(sent))->payloadSize());
        // No range check, and output on and invert stay as they are.
        EXPECT_EQ(c.calls, GeneratorCalls::calls());
        // The trigger codes become bits as well: input kind 1 is set as 2 and output event 2 as 4.
        EXPECT_EQ((std::vector<std::string>{"DevTrInSetEnabled 0 1", "DevTrInSetKind 0 2", "DevTrOutSetEnabled 0 1",
                                            "DevTrOutSetEvent 0 4"}),
                  LibraryProbe::triggerCalls());
        EXPECT_EQ(1, state()[4]) << "running";
    }
    EXPECT_TRUE(client->sent().empty());
}

TEST_F(GeneratorWorkerTest, StartAndStopShowInTheStateAndTheStatus)
{
    attached();
    simulate("speed 0.001");
    SentSettings sent;
    ask(0x507, settingsRequest(sent));
    EXPECT_EQ((Wire().u32(3).u8(1).u8(0).u8(1).bytes()), state());
    // The status is a set of bits: 1 for running and 2 for an active burst, so a running burst
    // answers 3 further down.
    EXPECT_EQ(u32(1), payloadOf(*ask(0x521)));
    // The payload of a stop is not looked at; the 99 must make no difference.
    EXPECT_EQ(0u, ask(0x508, Wire().u32(99))->payloadSize());
    EXPECT_EQ((Wire().u32(3).u8(0).u8(0).u8(1).bytes()), state());
    EXPECT_EQ(u32(0), payloadOf(*ask(0x521)));

    // In burst-count mode the burst is asked about.
    sent.mode = 1;
    ask(0x507, settingsRequest(sent));
    GeneratorCalls::reset();
    EXPECT_EQ((Wire().u32(3).u8(1).u8(1).u8(1).bytes()), state());
    EXPECT_EQ(std::vector<std::string>{"GenIsBurstActive"}, GeneratorCalls::callsOf("GenIsBurstActive"));
    EXPECT_EQ(u32(3), payloadOf(*ask(0x521)));
}

TEST_F(GeneratorWorkerTest, StartRefusesAFrequencyOrRangeItCannotApply)
{
    attached();
    // A sine needs its frequency, so a mode without a slot is refused before the first call. For a
    // DC signal the same mode starts without complaint, because no frequency is applied.
    SentSettings noSlot;
    noSlot.frequencyMode = 2;
    EXPECT_EQ("Index out of range", outOfRange(0x507, settingsRequest(noSlot)));
    EXPECT_TRUE(GeneratorCalls::calls().empty());

    SentSettings badRange;
    badRange.autoRanging = 0;
    // The list has three ranges, so 3 is the first index beyond it. That is known only after the
    // list has been read, so the signal type and auto ranging have already been set when the start
    // is refused.
    badRange.rangeIndex = 3;
    GeneratorCalls::reset();
    EXPECT_EQ("Index out of range", outOfRange(0x507, settingsRequest(badRange)));
    const std::vector<std::string> calls = GeneratorCalls::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(call("GenGetAmplitudeRanges", "buffer", 3u), calls.back());
    EXPECT_EQ(0, state()[4]) << "running";
}

TEST_F(GeneratorWorkerTest, AShortTriggerOutputFailsAfterSettingsAndInputsAreApplied)
{
    attached();
    const SentSettings sent;
    Wire payload = blobOf(sent.record());
    // The output element promises two bytes and brings one. Parsing and applying go hand in hand,
    // so the failure comes after the settings and the input have reached the instrument, but
    // before the start.
    payload.append(triggerElement(1, 1)).append(Wire().u32(2).u8(1));
    LibraryProbe::reset();
    EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x507, payload));
    EXPECT_EQ(call("GenSetMode", uint64_t{1}), GeneratorCalls::calls().back());
    EXPECT_EQ((std::vector<std::string>{"DevTrInSetEnabled 0 1", "DevTrInSetKind 0 2"}), LibraryProbe::triggerCalls());
    EXPECT_EQ(0, state()[4]) << "running";
}

// ---- Setters and the amplitude-range check ----

TEST_F(GeneratorWorkerTest, EachSetterStoresItsValueSetsItAndChecksTheRange)
{
    // Offsets are those of the 0x523 reply. The signal type is set first where the value needs
    // one: symmetry uses type 0, width and edge times use 6, and frequency mode 1 uses 5.
    const struct {
        uint32_t command;
        Wire payload;
        int8_t signalTypeFirst; // set before, -2 for none
        std::vector<std::string> calls;
        size_t reportOffset;
        std::vector<uint8_t> stored;
    } cases[] = {
        {0x509, Wire().u8(7), -2, {call("GenSetOutputOn", true)}, 29, {1}},
        {0x509, Wire().u8(0), -2, {call("GenSetOutputOn", false)}, 29, {0}},
        {0x50A, Wire().u8(i8(-1)), -2, {call("GenSetSignalType", 0u)}, 31, {0xFF}},
        {0x50A, Wire().u8(6), -2, {call("GenSetSignalType", 64u)}, 31, {6}},
        {0x50B, Wire().u64(f64(3.5)), -2, {call("GenSetAmplitude", 3.5)}, 32, Wire().u64(f64(3.5)).bytes()},
        {0x50C, Wire().u8(1).u64(f64(5000.0)), 5, {call("GenSetFrequencyMode", 2u), call("GenSetFrequency", 5000.0)},
         49, Wire().u64(f64(5000.0)).bytes()},
        {0x50D, Wire().u64(f64(1.25)), -2, {call("GenSetOffset", 1.25)}, 57, Wire().u64(f64(1.25)).bytes()},
        {0x50E, Wire().u64(f64(0.5)), -2, {call("GenSetPhase", 0.5)}, 65, Wire().u64(f64(0.5)).bytes()},
        {0x50F, Wire().u64(f64(0.25)), 0, {call("GenSetSymmetry", 0.25)}, 73, Wire().u64(f64(0.25)).bytes()},
        {0x512, Wire().u64(f64(2e-4)), 6, {call("GenSetWidth", 2e-4)}, 81, Wire().u64(f64(2e-4)).bytes()},
        {0x517, Wire().u64(f64(1e-7)), 6, {call("GenSetLeadingEdgeTime", 1e-7)}, 89, Wire().u64(f64(1e-7)).bytes()},
        {0x518, Wire().u64(f64(2e-7)), 6, {call("GenSetTrailingEdgeTime", 2e-7)}, 97, Wire().u64(f64(2e-7)).bytes()},
    };
    attached();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + c.calls.front());
        if (c.signalTypeFirst != -2)
            ask(0x50A, Wire().u8(i8(c.signalTypeFirst)));
        GeneratorCalls::reset();
        EXPECT_EQ(0u, ask(c.command, c.payload)->payloadSize());
        std::vector<std::string> calls = GeneratorCalls::calls();
        // Guards the index below: at least one call has to follow the setter's own, and it must be
        // the query for the range. More may follow when the range is new and its index is looked
        // up.
        ASSERT_GT(calls.size(), c.calls.size());
        EXPECT_EQ(call("GenGetAmplitudeRange"), calls[c.calls.size()]);
        calls.resize(c.calls.size());
        EXPECT_EQ(c.calls, calls);
        EXPECT_EQ(c.stored, reportField(c.reportOffset, c.stored.size()));
    }
}

TEST_F(GeneratorWorkerTest, OutputInvertIsStoredAndChecksNoRange)
{
    attached();
    EXPECT_EQ(0u, ask(0x511, Wire().u8(2))->payloadSize());
    EXPECT_EQ(std::vector<std::string>{call("GenSetOutputInvert", true)}, GeneratorCalls::calls());
    // Byte 30 is the invert flag, reduced from 2 to 1 as output on is.
    EXPECT_EQ(1, report()[30]);
    EXPECT_TRUE(client->sent().empty());
    // The next setter that checks finds the range unseen.
    ask(0x509, Wire().u8(0));
    // Shows that the invert setter did not just stay silent but left the range unchecked: the
    // first report of index 1 is still to come.
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(1)}, rangeEvents());
}

TEST_F(GeneratorWorkerTest, TheFrequencyGoesIntoTheSlotOfItsMode)
{
    attached();
    ask(0x50A, Wire().u8(5)); // arbitrary: both frequency modes
    ask(0x50C, Wire().u8(0).u64(f64(1500.0)));
    ask(0x50C, Wire().u8(1).u64(f64(5000.0)));
    Report expected;
    expected.signalType = 5;
    expected.frequencyMode = 1;
    expected.frequency0 = 1500.0;
    expected.frequency1 = 5000.0;
    EXPECT_EQ(expected.blob().bytes(), report());

    // A mode without a slot is stored and refused before the instrument.
    GeneratorCalls::reset();
    // The mode is written before its slot is looked for, so the refused request leaves mode 2 in
    // the report while both frequencies keep their values.
    EXPECT_EQ("Index out of range", outOfRange(0x50C, Wire().u8(2).u64(f64(7000.0))));
    EXPECT_TRUE(GeneratorCalls::calls().empty());
    expected.frequencyMode = 2;
    EXPECT_EQ(expected.blob().bytes(), report());

    // Cut short after the mode, the mode stays stored.
    for (size_t size = 1; size <= 8; ++size) {
        Wire payload;
        payload.u8(1);
        for (size_t i = 1; i < size; ++i)
            payload.u8(0);
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x50C, payload)) << size;
        EXPECT_EQ(1, report()[40]) << size;
        // Puts the mode back to 0. Without this the next round would find the 1 of the round
        // before and prove nothing.
        ask(0x50C, Wire().u8(0).u64(f64(1500.0)));
    }
}

TEST_F(GeneratorWorkerTest, ARangeChangeIsReportedOnceBeforeTheResponse)
{
    attached();
    // The opened generator ranges automatically: amplitude 1.0, range 2.0.
    ask(0x50D, Wire().u64(f64(0.0)));
    // A new worker has seen no range yet, so the first check reports one even though the offset
    // did not move it.
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(1)}, rangeEvents());
    ask(0x50D, Wire().u64(f64(0.5)));
    EXPECT_EQ(1u, rangeEvents().size());
    // The ranges are 0.2, 2.0 and 12.0. An amplitude of 5.0 needs 12.0, index 2, and 0.1 fits into
    // 0.2, index 0.
    ask(0x50B, Wire().u64(f64(5.0)));
    ask(0x50B, Wire().u64(f64(0.1)));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{u32(1), u32(2), u32(0)}), rangeEvents());
}

TEST_F(GeneratorWorkerTest, ARangeOutsideTheListIsCachedWithoutAnEvent)
{
    attached();
    ask(0x509, Wire().u8(0));
    ASSERT_EQ(1u, rangeEvents().size());
    GeneratorCalls::reset();
    // 7.0 is not among the listed ranges, so it has no index to report.
    GeneratorCalls::setAmplitudeRangeAnswer(7.0);
    ask(0x509, Wire().u8(0));
    // The second check compares with the cached 7.0 and asks no list.
    ask(0x509, Wire().u8(0));
    // One lookup takes two calls, for the count and for the values. Two calls in all therefore
    // mean that one of the two checks looked the range up.
    EXPECT_EQ(2u, GeneratorCalls::callsOf("GenGetAmplitudeRanges").size());
    EXPECT_EQ(1u, rangeEvents().size());
    GeneratorCalls::setAmplitudeRangeAnswer(std::nullopt);
    ask(0x509, Wire().u8(0));
    // The simulator's own range of 2.0 differs from the cached 7.0, so index 1 is reported again
    // although it was the last one sent.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{u32(1), u32(1)}), rangeEvents());
}

TEST_F(GeneratorWorkerTest, AFailingRangeCheckKeepsTheCache)
{
    attached();
    simulate("fail GenGetAmplitudeRanges -1");
    // The setter itself has worked by then: the amplitude is stored and the instrument has moved
    // to range 12.0. The request still fails because the check after it does.
    const Answer failed = answer(0x50B, Wire().u64(f64(5.0)));
    EXPECT_EQ(2, failed.status);
    EXPECT_TRUE(client->sent().empty());
    EXPECT_EQ(Wire().u64(f64(5.0)).bytes(), reportField(32, 8));
    ask(0x50D, Wire().u64(f64(0.0)));
    // Had the new range been cached before the list was read, this check would see no change and
    // the client would not learn of index 2.
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(2)}, rangeEvents());
}

TEST_F(GeneratorWorkerTest, AStartThatMovesTheRangeIsReportedByTheNextSetter)
{
    attached();
    SentSettings sent;
    sent.amplitude = 5.0;
    ask(0x507, settingsRequest(sent));
    // Starting applies the amplitude but makes no range check, so the move to 12.0 stays
    // unreported until a setter looks.
    EXPECT_TRUE(client->sent().empty());
    ask(0x50D, Wire().u64(f64(0.0)));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(2)}, rangeEvents());
}

TEST_F(GeneratorWorkerTest, AFailedSetterKeepsItsValueAndChecksNoRange)
{
    attached();
    simulate("controllable 20003 0");
    GeneratorCalls::reset();
    const Answer refused = answer(0x50B, Wire().u64(f64(3.5)));
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ("Not controllable", refused.text);
    EXPECT_TRUE(GeneratorCalls::callsOf("GenGetAmplitudeRange").empty());
    // The value is stored before the instrument is asked, so the report shows 3.5 although the
    // instrument refused it.
    EXPECT_EQ(Wire().u64(f64(3.5)).bytes(), reportField(32, 8));
    EXPECT_TRUE(rangeEvents().empty());
}

// ---- Sample data ----

TEST_F(GeneratorWorkerTest, SampleDataAreCountedInWholeSamplesOfTheRawType)
{
    attached();
    const struct {
        size_t bytes;
        // A sample is two bytes and an odd one is dropped: 1001 bytes give 500. An empty payload
        // is no error and still makes the call, with a count of 0.
        uint64_t samples;
    } cases[] = {{1001, 500}, {0, 0}, {2, 1}};
    ask(0x509, Wire().u8(0)); // the range is seen: the checks below ask no list
    for (const auto& c : cases) {
        Wire payload;
        for (size_t i = 0; i < c.bytes; ++i)
            payload.u8(static_cast<uint8_t>(i));
        GeneratorCalls::reset();
        EXPECT_EQ(0u, ask(0x510, payload)->payloadSize());
        const std::vector<std::string> calls = GeneratorCalls::calls();
        // Exactly two calls are possible because the range was reported beforehand. Otherwise the
        // list lookup would add more.
        ASSERT_EQ(2u, calls.size()) << c.bytes;
        EXPECT_EQ(call("GenSetDataRawEx", "buffer", c.samples, 32u, 0u), calls[0]) << c.bytes;
        EXPECT_EQ(call("GenGetAmplitudeRange"), calls[1]);
    }
    // The stored data length is not the count of 0x510.
    EXPECT_EQ(Wire().u64(0).bytes(), reportField(105, 8));
}

// ---- Verifiers ----

TEST_F(GeneratorWorkerTest, VerifiersAnswerTheLibrarysValueAndChangeNothing)
{
    // Each request carries the value to verify first, then the settings it depends on. Most values
    // lie outside the limits in capabilitiesOfG1, so the answer is the nearest limit, such as 12
    // for an offset of 20.
    const struct {
        const char* name;
        uint32_t command;
        Wire payload;
        Wire expected;
    } cases[] = {
        {"amplitude, auto ranging ignores the index", 0x501,
         Wire().u64(f64(5.0)).u8(0).u8(1).u32(0).u64(f64(0.0)), Wire().u64(f64(5.0))},
        {"amplitude within range 0", 0x501, Wire().u64(f64(5.0)).u8(0).u8(0).u32(0).u64(f64(0.0)),
         Wire().u64(f64(0.2))},
        {"frequency of a sine", 0x502, Wire().u64(f64(50e6)).u8(0).u8(0).u64(0).u64(f64(0.0)),
         Wire().u64(f64(40e6))},
        {"offset", 0x503, Wire().u64(f64(20.0)).u8(0).u64(f64(1.0)), Wire().u64(f64(12.0))},
        {"phase", 0x504, Wire().u64(f64(2.0)).u8(0), Wire().u64(f64(1.0))},
        {"symmetry", 0x505, Wire().u64(f64(-1.0)).u8(0), Wire().u64(f64(0.0))},
        {"data length", 0x506, Wire().u64(100000).u8(5), Wire().u64(65536)},
        {"width", 0x513, Wire().u64(f64(1.0)).u8(6).u64(f64(1000.0)), Wire().u64(f64(1e-3))},
        {"burst segment count", 0x514, Wire().u64(5000).u8(10).u8(0).u8(5).u64(f64(1000.0)).u64(100),
         Wire().u64(655)},
        {"leading edge", 0x519,
         Wire().u64(f64(1.0)).u8(6).u64(f64(1.0)).u64(f64(2.0)).u64(f64(3.0)).u64(f64(4.0)),
         Wire().u64(f64(1e-3))},
        {"trailing edge", 0x520,
         Wire().u64(f64(0.0)).u8(6).u64(f64(1.0)).u64(f64(2.0)).u64(f64(3.0)).u64(f64(4.0)),
         Wire().u64(f64(1e-8))},
    };
    attached();
    // Taken before the first verifier, to prove that the values they carry are not stored as
    // settings.
    const std::vector<uint8_t> before = payloadOf(*ask(0x523));
    for (const auto& c : cases)
        EXPECT_EQ(c.expected.bytes(), payloadOf(*ask(c.command, c.payload))) << c.name;
    EXPECT_EQ(before, payloadOf(*ask(0x523)));
    EXPECT_TRUE(client->sent().empty());
    // The cache is still that of a new worker: the first check reports.
    ask(0x509, Wire().u8(0));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(1)}, rangeEvents());
}

TEST_F(GeneratorWorkerTest, APulsesWidthIsLimitedToItsPeriodBeforeTheFrequencyIsVerified)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The upper limit for a pulse is the period plus 1e-12, so 0.5 at 1000 Hz becomes 0.001 +
    // 1e-12, while 0.0005 fits and passes unchanged. A frequency that is zero, negative or NaN has
    // no usable period and gives 0, as does a negative width. For other signal types the width
    // passes as sent.
    const struct {
        int8_t signalType;
        double frequency;
        double width;
        double passed;
    } cases[] = {
        {6, 1000.0, 0.5, 0.001 + 1e-12}, {6, 1000.0, 0.0005, 0.0005}, {6, 0.0, 0.5, 0.0},
        {6, -5.0, 0.5, 0.0},             {6, nan, 0.5, 0.0},          {6, 1000.0, -1.0, 0.0},
        {0, 1000.0, 0.5, 0.5},           {0, 0.0, -1.0, -1.0},
    };
    attached();
    for (const auto& c : cases) {
        GeneratorCalls::reset();
        // The answer is ignored on purpose: what counts is the width handed to the library,
        // whatever it makes of the other values.
        answer(0x502, Wire().u64(f64(c.frequency)).u8(0).u8(i8(c.signalType)).u64(7).u64(f64(c.width)));
        EXPECT_EQ(std::vector<std::string>{call("GenVerifyFrequencyEx2", c.frequency, 1u,
                                                uint32_t{1} << c.signalType, uint64_t{7}, c.passed)},
                  GeneratorCalls::calls())
            << c.frequency << " " << c.width;
    }
}

// ---- Library errors and refusals ----

TEST_F(GeneratorWorkerTest, LibraryErrorsBecomeTheirStatuses)
{
    Wire tooMuchData;
    // 65537 samples of two bytes, one more than the maximum data length of 65536.
    for (size_t i = 0; i < 2 * 65537; ++i)
        tooMuchData.u8(0);
    const struct {
        const char* name;
        const char* setup; // a control command first, or null
        uint32_t command;
        Wire payload;
        uint16_t status;
    } cases[] = {
        {"start while not controllable", "controllable 20003 0", 0x507, settingsRequest(SentSettings()), 2},
        {"stop while not controllable", "controllable 20003 0", 0x508, Wire(), 2},
        {"sample data while not controllable", "controllable 20003 0", 0x510, Wire().u16(1), 2},
        {"more samples than the generator holds", nullptr, 0x510, tooMuchData, 7},
        {"a signal type the generator lacks", nullptr, 0x50A, Wire().u8(7), 7},
        {"a burst segment count for a sample count mode", nullptr, 0x514,
         Wire().u64(5).u8(8).u8(0).u8(5).u64(f64(1000.0)).u64(100), 6},
        {"a burst segment count without a mode", nullptr, 0x514,
         Wire().u64(5).u8(i8(-1)).u8(0).u8(5).u64(f64(1000.0)).u64(100), 7},
        {"a width for a sine", nullptr, 0x512, Wire().u64(f64(1e-4)), 6},
        {"an impedance the library cannot tell", "fail GenGetImpedance -2", 0x500, Wire(), 6},
    };
    attached();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup != nullptr)
            simulate(c.setup);
        const Answer refused = answer(c.command, c.payload);
        EXPECT_EQ(c.status, refused.status) << refused.text;
        EXPECT_TRUE(refused.payload.empty());
        // Both conditions are undone after each case, as the next one may need a controllable
        // instrument without a pending failure.
        simulate("controllable 20003 1");
        simulate("clear");
    }
}

TEST_F(GeneratorWorkerTest, ShortPayloadsFailBeforeTheInstrument)
{
    // These sizes are the sums of the fields read: 0x502, for example, needs 8 + 1 + 1 + 8 + 8 =
    // 26 bytes.
    const struct {
        uint32_t command;
        size_t size; // the bytes the request needs
    } cases[] = {
        {0x501, 22}, {0x502, 26}, {0x503, 17}, {0x504, 9}, {0x505, 9}, {0x506, 9}, {0x509, 1},
        {0x50A, 1},  {0x50B, 8},  {0x50C, 9},  {0x50D, 8}, {0x50E, 8}, {0x50F, 8}, {0x511, 1},
        {0x512, 8},  {0x513, 17}, {0x514, 27}, {0x517, 8}, {0x518, 8}, {0x519, 41}, {0x520, 41},
    };
    attached();
    for (const auto& c : cases) {
        Wire shortPayload;
        // Starts at 1 to leave the payload one byte short. For a one-byte request that means an
        // empty payload.
        for (size_t i = 1; i < c.size; ++i)
            shortPayload.u8(0);
        GeneratorCalls::reset();
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(c.command, shortPayload)) << std::hex << c.command;
        EXPECT_TRUE(GeneratorCalls::calls().empty()) << std::hex << c.command;
        // One more byte must be enough to get past the parsing. The request may still be refused
        // for its zero values, so just the text is compared.
        const Answer whole = answer(c.command, Wire(shortPayload).u8(0));
        EXPECT_NE("DataUnpacker: Out of range", whole.text) << std::hex << c.command;
    }
}

TEST_F(GeneratorWorkerTest, CommandsWithoutAHandlerGoDownTheChain)
{
    attached();
    // 0x522 is among them: it is an event the worker sends and not a request it takes.
    for (uint32_t command : {0x515u, 0x516u, 0x51Au, 0x51Bu, 0x51Cu, 0x51Du, 0x51Eu, 0x51Fu, 0x522u, 0x525u, 0x4FFu,
                             0x400u, 0x600u}) {
        const Answer refused = answer(command);
        EXPECT_EQ(1, refused.status) << std::hex << command;
        EXPECT_EQ("Unknown command", refused.text) << std::hex << command;
    }
    // Object I/O and sessions are the base's.
    EXPECT_EQ((Wire().u32(4).u32(20003 ^ 0x5A5A5A5A).bytes()),
              payloadOf(*ask(0x301, Wire().u32(79).u32(0).u32(4))));
    EXPECT_EQ(4u, ask(0x107)->payloadSize());
    EXPECT_EQ(0u, ask(0x108)->payloadSize());
}

// ---- Events ----

TEST_F(GeneratorWorkerTest, EventSevenSendsThePresentControllableState)
{
    attached();
    // The instrument's events are handled in the client's loop, so it has to run before the state
    // changes.
    client->startLoop();
    simulate("controllable 20003 0");
    // Each message is awaited before the next change, because the payload holds the state at the
    // time of handling. Two quick changes could otherwise both report the later state.
    ASSERT_TRUE(client->waitForSent(1));
    simulate("controllable 20003 1");
    ASSERT_TRUE(client->waitForSent(2));
    // Whatever the event's value, the state is asked for.
    simulate("event 20003 2 7 0");
    ASSERT_TRUE(client->waitForSent(3));
    simulate("event 20003 2 12 3");
    ASSERT_TRUE(client->waitForSent(4));
    client->stopLoop();

    const std::vector<SentMessage> sent = client->sent();
    ASSERT_EQ(4u, sent.size());
    const std::vector<uint8_t> expected[] = {{0}, {1}, {1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(GeneratorWorker::eventControllableChanged, sent[i].command);
        EXPECT_EQ(MessageKind::Event, sent[i].kind);
        EXPECT_EQ(1u, sent[i].channel);
        EXPECT_EQ(0u, sent[i].id);
        EXPECT_EQ(expected[i], sent[i].payload) << i;
    }
    EXPECT_EQ(DeviceWorker::commandDeviceEvent, sent[3].command);
    // An event the generator worker does not handle itself is passed on with its number and value,
    // here 12 and 3.
    EXPECT_EQ(Wire().u32(12).u32(3).bytes(), sent[3].payload);
}

TEST_F(GeneratorWorkerTest, TheEndOfABurstAndTheRemovalGoToTheDeviceWorker)
{
    attached();
    // Lets the burst end quickly, as the test waits for its end.
    simulate("speed 1000");
    SentSettings sent;
    sent.mode = 1;
    ask(0x507, settingsRequest(sent));
    client->startLoop();
    // The end of the burst has to arrive before the unplugging, so that both the message and the
    // disconnect can be told apart.
    ASSERT_TRUE(client->waitForSent(1));
    simulate("unplug 20003");
    ASSERT_TRUE(client->waitForDisconnects(1));
    client->stopLoop();
    const std::vector<SentMessage> messages = client->sent();
    // The removal adds no message of its own: the client is disconnected and a line is logged.
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(DeviceWorker::commandDeviceEvent, messages[0].command);
    EXPECT_EQ(Wire().u32(6).u32(0).bytes(), messages[0].payload);
    EXPECT_TRUE(log().waitForLine(3, "Client #5: device removed"));
}

} // namespace

namespace {

// ---- The information reply ----

// The capabilities of the simulated G1 generator, written out.
Wire capabilitiesOfG1(uint16_t triggerInputs, uint16_t triggerOutputs)
{
    Wire record;
    // The trigger counts are parameters because the same generator sits in devices with one and
    // with two triggers; the rest of the record does not change.
    record.u16(triggerInputs).u16(triggerOutputs);
    record.u32(1).u32(32).u8(0).u64(f64(50.0)).u8(14); // connector, raw type, differential, impedance, resolution
    // The modes are bits: 0x703 has bits 0, 1, 8, 9 and 10, the modes that the start test runs
    // through.
    record.u64(0x703).u64(65535);                       // native modes, burst count maximum
    record.u32(0x7F).u64(f64(0.0)).u64(f64(12.0));      // signal types, amplitude limits
    record.u32(3).u64(f64(0.2)).u64(f64(2.0)).u64(f64(12.0));
    record.u64(1).u64(65536); // data length
    // Seven signal types, each with its frequency modes as bits: type 0 has mode 0 only, type 3
    // has none and type 5 has both.
    record.u32(7).u32(1).u32(1).u32(1).u32(0).u32(2).u32(3).u32(1);
    record.u64(f64(1e-3)).u32(7);
    // Maximum frequencies in mode 0, one for each signal type. A zero stands where the type lacks
    // this mode, as for types 3 and 4.
    for (double maximum : {40e6, 10e6, 20e6, 0.0, 0.0, 10e6, 20e6})
        record.u64(f64(maximum));
    record.u64(f64(1e-3)).u32(7);
    // The same for mode 1, which the masks above give to types 4 and 5 alone.
    for (double maximum : {0.0, 0.0, 0.0, 0.0, 240e6, 240e6, 0.0})
        record.u64(f64(maximum));
    record.u64(f64(-12.0)).u64(f64(12.0)); // offset
    record.u64(f64(0.0)).u64(f64(1.0));    // phase
    record.u64(f64(0.0)).u64(f64(1.0));    // symmetry
    record.u64(f64(-12.0)).u64(f64(12.0)); // output value
    record.u8(1).u64(65536).u8(1).u64(240000000); // properties 73, 74, output invert, property 75
    // 0x40 is bit 6, so edge times belong to type 6. 0x67 leaves out bits 3 and 4, which is why
    // the DC cases of the start test set no phase.
    record.u32(0x40).u64(1).u64(65536).u32(0x67); // edge times, burst sample count, phase
    return Wire().blob(record);
}

// The device record of a simulated instrument: the simulator's vendor,
// driver version and calibration date.
Wire deviceInfo(uint32_t serialNumber, uint32_t productId, const char* prefix, const char* shortest,
                const char* suffix, uint64_t firmwareVersion)
{
    return Wire().blob(Wire()
                           .u32(serialNumber)
                           .u32(productId)
                           .u32(0x5156)
                           .str(prefix)
                           .str(shortest)
                           .str(suffix)
                           .u64(0x0003000100000000)
                           .u64(firmwareVersion)
                           .u32(0x07E8030F));
}

Wire triggerInfo(uint32_t id, const char* name, uint64_t mask)
{
    // The mask holds the supported kinds or events as bits. The 0x7 of an output includes the 4
    // that event 2 is set as.
    return Wire().blob(Wire().u32(id).str(name).u64(mask));
}

Wire verifyInfo(uint32_t serialNumber, uint32_t productId)
{
    Wire data;
    // Each byte is cut to eight bits, so the serial number 20003, 0x4E23, gives 0x23 to 0x32.
    for (uint32_t i = 0; i < 16; ++i)
        data.u8(static_cast<uint8_t>(serialNumber + i));
    return Wire().blob(Wire().u32(serialNumber ^ 0x5A5A5A5A).u32(productId).blob(data));
}

TEST_F(GeneratorWorkerTest, TheInformationReplyOfTheGenerator)
{
    attached();
    const Wire device = deviceInfo(20003, 25, "Qorvan QG1", "QG1", "-40", 0x0001000100000000); // 1.1.0.0
    const Wire expected = Wire(device)
                              .append(capabilitiesOfG1(1, 1))
                              .append(triggerInfo(0x1001, "EXT 1", 0x3))
                              .append(triggerInfo(0x2001, "EXT 1", 0x7))
                              .append(verifyInfo(20003, 25));
    // The request's payload is not looked at; the test below sends none.
    EXPECT_EQ(expected.bytes(), payloadOf(*ask(0x500, Wire().u32(1234))));
    // Checks the expected record itself: 4 bytes of length, then 376 of content, so a field
    // forgotten in the builder is noticed here.
    EXPECT_EQ(4u + 352 + 24, capabilitiesOfG1(1, 1).size());
    // Asking changes nothing.
    EXPECT_EQ(Report().blob().bytes(), report());
    EXPECT_TRUE(client->sent().empty());
}

TEST_F(GeneratorWorkerTest, TheInformationReplyOfAnOscilloscopesGenerator)
{
    // This device has two trigger inputs and two outputs. All inputs are listed before the
    // outputs, and the identity at both ends is that of the oscilloscope.
    attached(20002);
    const Wire device = deviceInfo(20002, 22, "Qorvan QS4G", "QS4G", "-250", 0x0002000000010003); // 2.0.1.3
    const Wire expected = Wire(device)
                              .append(capabilitiesOfG1(2, 2))
                              .append(triggerInfo(0x1001, "EXT 1", 0x3))
                              .append(triggerInfo(0x1002, "EXT 2", 0x3))
                              .append(triggerInfo(0x2001, "EXT 1", 0x7))
                              .append(triggerInfo(0x2002, "EXT 2", 0x7))
                              .append(verifyInfo(20002, 22));
    EXPECT_EQ(expected.bytes(), payloadOf(*ask(0x500)));
}

TEST_F(GeneratorWorkerTest, AFailedPropertyReadFailsTheInformationReply)
{
    attached();
    simulate("fail ObjIO -4");
    const Answer refused = answer(0x500);
    // Status 1 shows that the failed read is raised as an ordinary exception with its own text and
    // not as a library status. One such read fails the whole reply, and it is not tried again.
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("ObjIO 73 failed", refused.text);
    EXPECT_EQ(1, LibraryProbe::objIOCount(73));
}

} // namespace
