// The single-value commands of the generator worker: the setters with the
// amplitude-range check and its event 0x522, the sample data 0x510, the
// verifiers, and the answers to library errors, short payloads and commands
// it has no handler for.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/workers/GeneratorCalls.h"
#include "tests/workers/GeneratorWorkerFixture.h"

using GeneratorCalls::call;

namespace {

// ---- Setters and the amplitude-range check ----

TEST_F(GeneratorWorkerTest, EachSetterStoresItsValueSetsItAndChecksTheRange)
{
    // The rows share one worker, so a signal type set for one row holds until another replaces it.
    // reportOffset counts from the start of the 0x523 reply, its four length bytes included: mode
    // at 4, three u64 counts from 5 to 28, then output on at 29, invert at 30 and signal type at
    // 31. -2 means none because -1 is itself a value the wire carries. Signal type n reaches the
    // library as bit n, so 6 becomes 64, and -1 becomes 0.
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
        // 0x50A is a setter too and leaves its own calls, range query included, so the record is
        // emptied before the command under test.
        GeneratorCalls::reset();
        EXPECT_EQ(0u, ask(c.command, c.payload)->payloadSize());
        std::vector<std::string> calls = GeneratorCalls::calls();
        // One more call than expected must be there, or the index below would pass the end. It has
        // to be the range query. Calls after it are cut off unchecked, since the list is asked for
        // only when the range differs from the cached one.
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
    // The byte 2 counts as true: the library gets true and the report holds 1, not 2.
    EXPECT_EQ(0u, ask(0x511, Wire().u8(2))->payloadSize());
    EXPECT_EQ(std::vector<std::string>{call("GenSetOutputInvert", true)}, GeneratorCalls::calls());
    EXPECT_EQ(1, report()[30]);
    EXPECT_TRUE(client->sent().empty());
    // The next setter that checks finds the range unseen.
    ask(0x509, Wire().u8(0));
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
    // Modes 0 and 1 have a slot each, 2 has none. The mode is stored before the slot is looked up,
    // so the refusal leaves 2 in the report while both frequencies stay as they were.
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
        // Puts the mode back to 0, so the 1 read in the next round can only come from that round's
        // short request.
        ask(0x50C, Wire().u8(0).u64(f64(1500.0)));
    }
}

TEST_F(GeneratorWorkerTest, ARangeChangeIsReportedOnceBeforeTheResponse)
{
    attached();
    // The opened generator ranges automatically: amplitude 1.0, range 2.0.
    ask(0x50D, Wire().u64(f64(0.0)));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(1)}, rangeEvents());
    ask(0x50D, Wire().u64(f64(0.5)));
    EXPECT_EQ(1u, rangeEvents().size());
    // Automatic ranging follows the amplitude: 5.0 does not fit 2.0 and moves to index 2, then 0.1
    // fits the 0.2 of index 0. Each of these moves makes one event.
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
    GeneratorCalls::setAmplitudeRangeAnswer(7.0);
    ask(0x509, Wire().u8(0));
    // The second check compares with the cached 7.0 and asks no list.
    ask(0x509, Wire().u8(0));
    // One look at the list takes two calls, one with a null buffer for the count and one to fill
    // it. Two calls for two setters therefore mean a single look; without caching 7.0 there would
    // be four.
    EXPECT_EQ(2u, GeneratorCalls::callsOf("GenGetAmplitudeRanges").size());
    EXPECT_EQ(1u, rangeEvents().size());
    GeneratorCalls::setAmplitudeRangeAnswer(std::nullopt);
    ask(0x509, Wire().u8(0));
    // With the override gone the library answers 2.0 again. That differs from the cached 7.0, so
    // index 1 is sent a second time although the client last heard 1.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{u32(1), u32(1)}), rangeEvents());
}

TEST_F(GeneratorWorkerTest, AFailingRangeCheckKeepsTheCache)
{
    attached();
    simulate("fail GenGetAmplitudeRanges -1");
    const Answer failed = answer(0x50B, Wire().u64(f64(5.0)));
    EXPECT_EQ(2, failed.status);
    EXPECT_TRUE(client->sent().empty());
    EXPECT_EQ(Wire().u64(f64(5.0)).bytes(), reportField(32, 8));
    // The move to index 2 is still unreported, because the cache is written only after a lookup
    // that succeeded. Caching first would lose this event.
    ask(0x50D, Wire().u64(f64(0.0)));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(2)}, rangeEvents());
}

TEST_F(GeneratorWorkerTest, AStartThatMovesTheRangeIsReportedByTheNextSetter)
{
    attached();
    SentSettings sent;
    sent.amplitude = 5.0;
    // Amplitude 5.0 with automatic ranging moves the range to index 2, but 0x507 runs no range
    // check. The next setter finds the difference, even one that sets only the offset.
    ask(0x507, settingsRequest(sent));
    EXPECT_TRUE(client->sent().empty());
    ask(0x50D, Wire().u64(f64(0.0)));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{u32(2)}, rangeEvents());
}

TEST_F(GeneratorWorkerTest, AFailedSetterKeepsItsValueAndChecksNoRange)
{
    attached();
    // The library now refuses the setter call itself, which shows the order of a setter: store the
    // value, call the library, then check the range. The exception leaves before the third step.
    simulate("controllable 20003 0");
    GeneratorCalls::reset();
    const Answer refused = answer(0x50B, Wire().u64(f64(3.5)));
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ("Not controllable", refused.text);
    EXPECT_TRUE(GeneratorCalls::callsOf("GenGetAmplitudeRange").empty());
    EXPECT_EQ(Wire().u64(f64(3.5)).bytes(), reportField(32, 8));
    EXPECT_TRUE(rangeEvents().empty());
}

// ---- Sample data ----

TEST_F(GeneratorWorkerTest, SampleDataAreCountedInWholeSamplesOfTheRawType)
{
    attached();
    // A raw sample takes two bytes here and an odd last byte is dropped: 1001 / 2 = 500. The
    // payload is the samples alone, so an empty one is a valid request for zero samples.
    const struct {
        size_t bytes;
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
    // Each payload starts with the value to verify, followed by the settings it depends on. Values
    // beyond a limit come back as the limit: phase 2.0 as 1.0, symmetry -1.0 as 0.0, and a pulse
    // width of 1.0 at 1000 Hz as its period, 1e-3. The 655 segments equal 65536, the answer of the
    // 0x506 row, divided by the 100 at the end of the request and rounded down.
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
    // The period at 1000 Hz is 0.001, so a pulse width of 0.5 is cut to that plus a margin of
    // 1e-12, while 0.0005 fits and passes unchanged. A frequency that is zero, negative or NaN
    // gives no usable period and the width becomes 0.0, as does a negative width. A sine, type 0,
    // is not limited: even -1.0 goes through as sent.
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
        answer(0x502, Wire().u64(f64(c.frequency)).u8(0).u8(i8(c.signalType)).u64(7).u64(f64(c.width)));
        // The calls are compared as text, which lets the NaN row match although NaN is not equal
        // to itself.
        EXPECT_EQ(std::vector<std::string>{call("GenVerifyFrequencyEx2", c.frequency, 1u,
                                                uint32_t{1} << c.signalType, uint64_t{7}, c.passed)},
                  GeneratorCalls::calls())
            << c.frequency << " " << c.width;
    }
}

// ---- Library errors and refusals ----

TEST_F(GeneratorWorkerTest, LibraryErrorsBecomeTheirStatuses)
{
    // These are 65537 samples of two bytes, one more than the 65536 that the data length verifier
    // allows.
    Wire tooMuchData;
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
        // Runs after every row, with a setup or without, so that a generator made uncontrollable
        // does not decide the results of later rows.
        simulate("controllable 20003 1");
        simulate("clear");
    }
}

TEST_F(GeneratorWorkerTest, ShortPayloadsFailBeforeTheInstrument)
{
    // The sizes are sums of the fields: 0x501 takes 8 + 1 + 1 + 4 + 8 = 22 bytes. 0x510 is not
    // listed because it accepts even an empty payload.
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
        for (size_t i = 1; i < c.size; ++i)
            shortPayload.u8(0);
        GeneratorCalls::reset();
        EXPECT_EQ("DataUnpacker: Out of range", outOfRange(c.command, shortPayload)) << std::hex << c.command;
        EXPECT_TRUE(GeneratorCalls::calls().empty()) << std::hex << c.command;
        // With the last byte added, length is no longer a reason to refuse. The library may still
        // reject the zeros, so only the text is compared.
        const Answer whole = answer(c.command, Wire(shortPayload).u8(0));
        EXPECT_NE("DataUnpacker: Out of range", whole.text) << std::hex << c.command;
    }
}

TEST_F(GeneratorWorkerTest, CommandsWithoutAHandlerGoDownTheChain)
{
    attached();
    // These are gaps between the worker's commands, the event number 0x522, which is not a
    // request, and numbers outside the block on both sides.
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

} // namespace
