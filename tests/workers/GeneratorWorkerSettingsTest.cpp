// The stored settings of the generator worker: 0x524 stores a settings blob
// and its trigger settings, 0x523 reports them, and 0x507 applies them in a
// fixed order and starts, 0x508 stops.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/workers/GeneratorCalls.h"
#include "tests/workers/GeneratorWorkerFixture.h"
#include "tests/workers/LibraryProbe.h"

using GeneratorCalls::call;

namespace {

// ---- Settings stored, reported and kept ----

TEST_F(GeneratorWorkerTest, ANewWorkerReportsZeroSettingsTheStateAndZeroTriggerSettings)
{
    attached();
    EXPECT_EQ(3u, static_cast<uint32_t>(worker->type()));
    // The reply is the settings blob of 113 bytes, a state blob of 7 (length 3, then running,
    // burst active and controllable) and two trigger elements of 6 bytes, input before output.
    // report() and state() cut it at these borders.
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
    EXPECT_EQ(Report::of(sent).blob().append(Wire().u32(3).u8(0).u8(0).u8(1)).append(triggers).bytes(),
              payloadOf(*ask(0x523)));
    SentSettings second = sent;
    second.frequencyMode = 0;
    second.frequency = 1500.0;
    ask(0x524, settingsRequest(second));
    Report expected = Report::of(second);
    expected.frequency1 = 5000.0;
    EXPECT_EQ(expected.blob().bytes(), report());
}

TEST_F(GeneratorWorkerTest, AFrequencyModeWithoutASlotStoresNoFrequency)
{
    attached();
    SentSettings sent;
    sent.frequencyMode = 0;
    ask(0x524, settingsRequest(sent));
    for (const int8_t mode : {int8_t{2}, int8_t{-1}}) {
        SentSettings other = sent;
        other.frequencyMode = mode;
        other.frequency = 9999.0;
        ask(0x524, settingsRequest(other));
        Report expected = Report::of(other);
        // Report::of() leaves both slots at zero for these modes. Slot 0 still holds the 2000.0 of
        // the first blob and 9999.0 appears nowhere, although the mode itself is stored.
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
    // Nine bytes hold four samples of two bytes, so the length 4 is accepted and the ninth byte
    // ignored. No range query follows, unlike after 0x510.
    EXPECT_EQ(std::vector<std::string>{call("GenSetDataRawEx", "buffer", uint64_t{4}, 32u, 0u)}, GeneratorCalls::calls());
}

// The library reads data-length samples from the blob's bytes, so a count
// beyond them never reaches it; the record refused stores nothing either.
TEST_F(GeneratorWorkerTest, ASampleCountBeyondTheSampleDataIsRefused)
{
    attached();
    SentSettings stored;
    stored.mode = 8;
    stored.signalType = 5;
    stored.frequencyMode = 1;
    stored.frequency = 5000.0;
    ask(0x524, settingsRequest(stored));
    // Five samples would need ten bytes and there are nine. Doubling 1 << 63 wraps to 0 in 64
    // bits, so a check that multiplied the count into bytes would let it pass; comparing the count
    // with the 9 / 2 = 4 whole samples cannot overflow.
    for (const uint64_t dataLength : {uint64_t{5}, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()}) {
        SentSettings sent;
        sent.frequency = 7.0;
        sent.dataLength = dataLength;
        sent.samples = std::vector<uint8_t>(9, 0x11);
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x524, settingsRequest(sent))) << dataLength;
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x507, settingsRequest(sent))) << dataLength;
    }
    EXPECT_TRUE(GeneratorCalls::calls().empty());
    // The refused records carry frequency 7.0 and mode 0 against the stored 5000.0 and mode 8, so
    // the match proves that none of their fields was taken over, not even those in front of the
    // data length.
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
    // Reading is bounded by the blob's own length, not by the payload's end, so these eight bytes
    // do not stand in for the lost one.
    payload.append(Wire().u64(0)); // more bytes after the blob do not help
    EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x524, payload));
    EXPECT_TRUE(GeneratorCalls::calls().empty());

    Report expected = Report::of(sent);
    // The fields before the cut stay stored, with one exception: the frequency goes into its slot
    // only once the record is complete, which leaves mode 1 stored beside an empty slot. The
    // samples wait for the whole record as well, as the empty call list shows.
    expected.burstSegmentCount = 0;
    expected.frequency1 = 0.0;
    EXPECT_EQ(expected.blob().bytes(), report());
}

TEST_F(GeneratorWorkerTest, ALongerBlobIsSkippedToTheTriggerSettings)
{
    attached();
    SentSettings sent;
    // Seven surplus bytes of 0xAB follow the last field. The worker has to go on from the blob's
    // end; reading on from the last field would take them for a trigger element.
    ask(0x524, settingsRequest(sent, 7));
    const std::vector<uint8_t> reply = payloadOf(*ask(0x523));
    const Wire triggers = triggerElement(1, 1).append(triggerElement(1, 2));
    EXPECT_EQ(triggers.bytes(), std::vector<uint8_t>(reply.begin() + 120, reply.end()));
}

TEST_F(GeneratorWorkerTest, ShortSettingsRequestsFail)
{
    attached();
    const SentSettings sent;
    const std::vector<uint8_t> record = sent.record();
    // A blob whose length passes the payload's end by one byte.
    std::vector<uint8_t> blobPastThePayload = blobOf(record).bytes();
    // The first byte is the lowest of the length, so 109 becomes 110 without a carry.
    blobPastThePayload[0] += 1;
    Wire pastTheEnd;
    for (uint8_t byte : blobPastThePayload)
        pastTheEnd.u8(byte);
    // The second payload has three of the four length bytes. In the last one more bytes do follow
    // the short input element, but the element's own length bounds its reading, so its bit number
    // is not taken from the next element.
    const Wire cases[] = {
        Wire(),
        Wire().u8(0).u8(0).u8(0),
        pastTheEnd,
        // The blob and the input element, no output element.
        blobOf(record).append(triggerElement(1, 1)),
        // A trigger element of length 1.
        blobOf(record).append(Wire().u32(1).u8(1)).append(triggerElement(1, 2)),
    };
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
    const std::vector<uint8_t> before = payloadOf(*ask(0x523));
    uint32_t id = 0;
    const std::vector<uint8_t> session = payloadOf(*ask(0x107));
    std::memcpy(&id, session.data(), sizeof id);
    worker->detachClient();

    FakeClient& next = addClient(6);
    ASSERT_EQ(worker, openSession(id, &next));
    // ask() goes to the worker directly and not through a client, so it works unchanged although
    // the fixture's client still points to the detached one.
    EXPECT_EQ(before, payloadOf(*ask(0x523)));
}

// ---- 0x507: the fixed order of application, start and stop ----

TEST_F(GeneratorWorkerTest, StartAppliesWhatTheSignalTypeAndModeNeedInTheirOrder)
{
    // Signal type and mode n reach the library as bit n: type 6 as 64, mode 8 as 0x100, and -1 as
    // 0. DC skips amplitude and frequency, so a frequency mode without a slot is not refused
    // there. GenHasPhaseEx is asked in each row, but DC and no signal type set no phase after it.
    // With automatic ranging off, index 1 is resolved through the list to 2.0, the list's length
    // being asked first.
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
        sent.rangeIndex = 1;
        LibraryProbe::reset();
        GeneratorCalls::reset();
        EXPECT_EQ(0u, ask(0x507, settingsRequest(sent))->payloadSize());
        // No range check, and output on and invert stay as they are.
        EXPECT_EQ(c.calls, GeneratorCalls::calls());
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
    EXPECT_EQ(u32(1), payloadOf(*ask(0x521)));
    // The stray 99 shows that 0x508 ignores its payload.
    EXPECT_EQ(0u, ask(0x508, Wire().u32(99))->payloadSize());
    EXPECT_EQ((Wire().u32(3).u8(0).u8(0).u8(1).bytes()), state());
    EXPECT_EQ(u32(0), payloadOf(*ask(0x521)));

    // In burst-count mode the burst is asked about.
    sent.mode = 1;
    ask(0x507, settingsRequest(sent));
    GeneratorCalls::reset();
    EXPECT_EQ((Wire().u32(3).u8(1).u8(1).u8(1).bytes()), state());
    EXPECT_EQ(std::vector<std::string>{"GenIsBurstActive"}, GeneratorCalls::callsOf("GenIsBurstActive"));
    // The status adds up: 1 for running plus 2 for an active burst makes 3, against 1 for the
    // continuous run above and 0 once stopped.
    EXPECT_EQ(u32(3), payloadOf(*ask(0x521)));
}

TEST_F(GeneratorWorkerTest, StartRefusesAFrequencyOrRangeItCannotApply)
{
    attached();
    SentSettings noSlot;
    noSlot.frequencyMode = 2;
    // The signal is a sine, which needs a frequency, so mode 2 is refused here, unlike with DC.
    // The refusal comes before the first library call, so the instrument keeps its settings.
    EXPECT_EQ("Index out of range", outOfRange(0x507, settingsRequest(noSlot)));
    EXPECT_TRUE(GeneratorCalls::calls().empty());

    SentSettings badRange;
    badRange.autoRanging = 0;
    // The list has three ranges, 0 to 2, so 3 is the first index past it.
    badRange.rangeIndex = 3;
    GeneratorCalls::reset();
    EXPECT_EQ("Index out of range", outOfRange(0x507, settingsRequest(badRange)));
    const std::vector<std::string> calls = GeneratorCalls::calls();
    ASSERT_FALSE(calls.empty());
    // The index can be checked only once the list has been read, so the signal type and the switch
    // to manual ranging have reached the instrument by then.
    EXPECT_EQ(call("GenGetAmplitudeRanges", "buffer", 3u), calls.back());
    EXPECT_EQ(0, state()[4]) << "running";
}

TEST_F(GeneratorWorkerTest, AShortTriggerOutputFailsAfterSettingsAndInputsAreApplied)
{
    attached();
    const SentSettings sent;
    Wire payload = blobOf(sent.record());
    // The output element announces two bytes but the payload ends after one.
    payload.append(triggerElement(1, 1)).append(Wire().u32(2).u8(1));
    LibraryProbe::reset();
    EXPECT_EQ("DataUnpacker: Out of range", outOfRange(0x507, payload));
    // This shows the order of 0x507: generator settings, trigger input, trigger output, start. A
    // failure at the output leaves the earlier parts on the instrument, and GenStart is not
    // reached.
    EXPECT_EQ(call("GenSetMode", uint64_t{1}), GeneratorCalls::calls().back());
    EXPECT_EQ((std::vector<std::string>{"DevTrInSetEnabled 0 1", "DevTrInSetKind 0 2"}), LibraryProbe::triggerCalls());
    EXPECT_EQ(0, state()[4]) << "running";
}

} // namespace
