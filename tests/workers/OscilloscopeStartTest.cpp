// Starting a measurement with 0x40A: the stored settings are applied in the
// instrument's order, then the measurement starts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ScopeFixture.h"

namespace {

using Calls = std::vector<std::string>;

class OscilloscopeStartTest : public ScopeTest {
protected:
    // Starts with the settings; the calls the start made.
    Calls started(const Wire& settings)
    {
        ScopeCallLog::reset();
        const std::unique_ptr<Message> reply = ask(0x40A, settings);
        EXPECT_EQ(0x40Au, reply->command());
        EXPECT_EQ(0u, reply->status());
        EXPECT_EQ(0u, reply->payloadSize());
        return ScopeCallLog::calls();
    }
};

// 20002: four channels, two trigger inputs and outputs, segments, hold-off,
// delay and a clock output with a frequency of its own.
TEST_F(OscilloscopeStartTest, ABlockStartAppliesEverySettingInOrder)
{
    attach(20002);
    ScopeSettingsWire scope;
    scope.measureMode = 1; // block
    scope.clockSource = 0; // external, with a frequency
    scope.clockOutput = 2; // fixed, with a frequency
    scope.resolution = 12;
    scope.sampleFrequency = 1e6;
    scope.recordLength = 0x100000400; // the low 32 bits are applied
    scope.segmentCount = 3;
    scope.preSampleRatio = 0.25;
    scope.triggerHoldOffCount = 10;
    scope.triggerTimeOut = 0.5;
    scope.triggerDelay = 0.125;
    scope.clockSourceFrequency = 10e6;
    scope.clockOutputFrequency = 10e6;

    ChannelSettingsWire pulse; // enabled; a pulse-width trigger between two times
    pulse.enabled = 1;
    pulse.coupling = 1;
    pulse.range = 4;
    pulse.bandwidth = 25e6;
    pulse.triggerEnabled = 1;
    pulse.triggerKind = 5;
    pulse.levels = {0.5, 0.6};
    pulse.hysteresises = {0.05, 0.06};
    pulse.condition = 2;
    pulse.times = {1e-3, 2e-3};
    ChannelSettingsWire window; // disabled; a window trigger, which has no conditions
    window.bandwidth = 25e6;
    window.triggerEnabled = 1;
    window.triggerKind = 2;
    window.levels = {0.3, 0.7};
    window.hysteresises = {0.01, 0.02};
    ChannelSettingsWire plain; // enabled, no bandwidth
    plain.enabled = 1;
    plain.range = 8;
    ChannelSettingsWire noCoupling = plain;
    noCoupling.coupling = -1;
    noCoupling.range = 2;
    noCoupling.bandwidth = -1;

    const Wire triggers = Wire()
                              .append(triggerElement(1, 0))
                              .append(triggerElement(0, 1))
                              .append(triggerElement(1, 1))
                              .append(triggerElement(0, 0));
    const Calls calls = started(settingsPayload(scope, {pulse, window, plain, noCoupling}, triggers));
    EXPECT_EQ((Calls{
                  "ScpChSetEnabled 0 1",
                  "ScpChSetCoupling 0 2",
                  "ScpChSetRange 0 4",
                  "ScpChSetBandwidth 0 2.5e+07",
                  "ScpChTrSetEnabled 0 1",
                  "ScpChTrSetKind 0 32",
                  "ScpChTrSetLevel 0 0 0.5",
                  "ScpChTrSetHysteresis 0 0 0.05",
                  "ScpChTrSetCondition 0 4",
                  "ScpChTrSetTime 0 0 0.001",
                  "ScpChTrSetTime 0 1 0.002",
                  "ScpChSetEnabled 1 0",
                  "ScpChTrSetEnabled 1 1",
                  "ScpChTrSetKind 1 4",
                  "ScpChTrSetLevel 1 0 0.3",
                  "ScpChTrSetLevel 1 1 0.7",
                  "ScpChTrSetHysteresis 1 0 0.01",
                  "ScpChTrSetHysteresis 1 1 0.02",
                  "ScpChSetEnabled 2 1",
                  "ScpChSetCoupling 2 1",
                  "ScpChSetRange 2 8",
                  "ScpChTrSetEnabled 2 0",
                  "ScpChSetEnabled 3 1",
                  "ScpChSetCoupling 3 0",
                  "ScpChSetRange 3 2",
                  "ScpChTrSetEnabled 3 0",
                  "ScpSetMeasureMode 2",
                  "ScpSetClockSource 1",
                  "ScpSetClockSourceFrequency 1e+07",
                  "ScpSetClockOutput 4",
                  "ScpSetClockOutputFrequency 1e+07",
                  "ScpSetResolution 12",
                  "ScpSetSampleFrequency 1e+06",
                  "ScpSetRecordLength 1024",
                  "ScpSetSegmentCount 3",
                  "ScpSetPreSampleRatio 0.25",
                  "ScpSetTriggerHoldOffCount 10",
                  "ScpSetTriggerTimeOut 0.5",
                  "ScpSetTriggerDelay 0.125",
                  "ScpStart",
              }),
              calls);
    // The trigger inputs after the block settings, then the outputs.
    EXPECT_EQ((std::vector<std::string>{"DevTrInSetEnabled 0 1", "DevTrInSetKind 0 1", "DevTrInSetEnabled 1 0",
                                        "DevTrInSetKind 1 2", "DevTrOutSetEnabled 0 1", "DevTrOutSetEvent 0 2",
                                        "DevTrOutSetEnabled 1 0", "DevTrOutSetEvent 1 1"}),
              LibraryProbe::triggerCalls());
    // What was sent is what is stored.
    EXPECT_EQ(settingsPayload(scope, {pulse, window, plain, noCoupling}, triggers).bytes(), payloadOf(*ask(0x419)));
}

// The record length follows the sample frequency; the stored length, the
// block settings and the trigger inputs play no part.
TEST_F(OscilloscopeStartTest, AStreamStartSetsTheRecordLengthFromTheSampleFrequency)
{
    attach();
    ScopeSettingsWire scope;
    scope.measureMode = 0; // stream
    scope.clockSource = 1; // internal, no frequency
    scope.resolution = 8;
    scope.sampleFrequency = 1e6;
    scope.recordLength = 5000;
    scope.segmentCount = 2;
    scope.triggerTimeOut = 1;
    const Calls calls = started(settingsPayload(scope, {enabledChannel(), ChannelSettingsWire()},
                                                Wire().append(triggerElement(1, 1)).append(triggerElement(1, 0))));
    EXPECT_EQ((Calls{"ScpChSetEnabled 0 1", "ScpChSetCoupling 0 1", "ScpChSetRange 0 8", "ScpChTrSetEnabled 0 0",
                     "ScpChSetEnabled 1 0", "ScpChTrSetEnabled 1 0", "ScpSetMeasureMode 1", "ScpSetClockSource 2",
                     "ScpSetClockOutput 1", "ScpSetResolution 8", "ScpSetSampleFrequency 1e+06",
                     "ScpSetRecordLength 33333", "ScpStart"}),
              calls);
    EXPECT_EQ((std::vector<std::string>{"DevTrOutSetEnabled 0 1", "DevTrOutSetEvent 0 1"}),
              LibraryProbe::triggerCalls());
}

// About 30 records a second, at least 1000 samples; a quotient that no
// unsigned 64-bit number holds saturates.
TEST_F(OscilloscopeStartTest, StreamRecordLengths)
{
    const struct {
        double sampleFrequency;
        const char* recordLength;
    } cases[] = {
        {1e6, "33333"}, {20e3, "1000"}, {30029, "1000"}, {30030, "1001"}, {-1e6, "1000"}, {1e300, "4294967295"},
    };
    attach();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleFrequency);
        ScopeSettingsWire scope;
        scope.resolution = 8;
        scope.sampleFrequency = c.sampleFrequency;
        started(settingsPayload(scope, {ChannelSettingsWire(), ChannelSettingsWire()}, offTriggers(2)));
        EXPECT_EQ((Calls{std::string("ScpSetRecordLength ") + c.recordLength}),
                  ScopeCallLog::callsOf("ScpSetRecordLength"));
        ask(0x40B);
    }
}

// Measure mode bit -1 sets mask 0: the stored record length is applied,
// neither block settings nor trigger inputs, the trigger outputs are.
TEST_F(OscilloscopeStartTest, NoMeasureModeAppliesNeitherBlockNorStreamSettings)
{
    attach();
    ScopeSettingsWire scope = blockScope(8);
    scope.measureMode = -1;
    scope.clockSource = 0;
    scope.recordLength = 2000;
    scope.triggerTimeOut = 0.5;
    const Calls calls = started(settingsPayload(scope, {enabledChannel(true), ChannelSettingsWire()},
                                                Wire().append(triggerElement(1, 0)).append(triggerElement(1, 0))));
    const Calls tail(calls.end() - 8, calls.end());
    EXPECT_EQ(
        (Calls{"ScpSetMeasureMode 0", "ScpSetClockSource 1", "ScpSetClockSourceFrequency 0", "ScpSetClockOutput 1",
               "ScpSetResolution 8", "ScpSetSampleFrequency 1e+06", "ScpSetRecordLength 2000", "ScpStart"}),
        tail);
    EXPECT_EQ((std::vector<std::string>{"DevTrOutSetEnabled 0 1", "DevTrOutSetEvent 0 1"}),
              LibraryProbe::triggerCalls());
}

// Only clock source mask 1 and clock output mask 4 have a frequency.
TEST_F(OscilloscopeStartTest, ClockFrequenciesGoWithTheirClocks)
{
    const struct {
        int8_t source;
        int8_t output;
        bool sourceFrequency;
        bool outputFrequency;
    } cases[] = {
        {0, 0, true, false}, {1, 2, false, true}, {1, 1, false, false}, {-1, -1, false, false}, {32, 34, true, true},
    };
    attach(20002);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.output));
        ScopeSettingsWire scope = blockScope(8);
        scope.clockSource = c.source;
        scope.clockOutput = c.output;
        scope.triggerTimeOut = 1;
        scope.clockSourceFrequency = 10e6;
        scope.clockOutputFrequency = 10e6;
        started(settingsPayload(scope, std::vector<ChannelSettingsWire>(4), offTriggers(4)));
        EXPECT_EQ(c.sourceFrequency, ScopeCallLog::callsOf("ScpSetClockSourceFrequency").size() == 1);
        EXPECT_EQ(c.outputFrequency, ScopeCallLog::callsOf("ScpSetClockOutputFrequency").size() == 1);
        ask(0x40B);
    }
}

// A refused call ends the start: nothing after it is applied and nothing
// starts, while the settings stay stored.
TEST_F(OscilloscopeStartTest, ALibraryFailureEndsTheStart)
{
    attach();
    ScopeSettingsWire scope = blockScope(8);
    scope.triggerTimeOut = 1;
    const Wire settings = settingsPayload(scope, {ChannelSettingsWire(), ChannelSettingsWire()}, offTriggers(2));
    simulate("fail ScpSetResolution -4");
    EXPECT_EQ("Invalid value", refusal<LibQorvan::InvalidValueException>(0x40A, settings));
    EXPECT_EQ("ScpSetResolution 8", ScopeCallLog::calls().back());
    EXPECT_TRUE(ScopeCallLog::callsOf("ScpStart").empty());
    EXPECT_EQ(settings.bytes(), payloadOf(*ask(0x419)));

    simulate("fail ScpStart -31");
    EXPECT_EQ("Measurement running", refusal<LibQorvan::MeasurementRunningException>(0x40A, settings));
}

// An instrument found gone while the start takes the events queued before it
// is removed as a wake-up removes it: its session released, its connection
// ended. The start then fails as a call on the gone instrument does, and
// nothing of it reaches the instrument.
TEST_F(OscilloscopeStartTest, AnInstrumentFoundGoneBeforeTheStartIsRemoved)
{
    const struct {
        const char* name;
        uint32_t serialNumber;
        std::vector<std::string> commands;
    } cases[] = {
        {"an event queued before the removal", 20001, {"event 20001 1 2 0", "unplug 20001"}},
        {"the event queue answering that it is gone", 1001, {"fail ObjGetEvent -11"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(c.serialNumber);
        ASSERT_EQ(0u, ask(0x107)->status());
        for (const std::string& command : c.commands)
            simulate(command);
        log().clear();
        ScopeCallLog::reset();
        const Wire settings =
            settingsPayload(blockScope(8), {enabledChannel(true), ChannelSettingsWire()}, offTriggers(2));
        EXPECT_EQ("Object gone", refusal<LibQorvan::ObjectGoneException>(0x40A, settings));
        EXPECT_EQ(1, client->disconnects());
        EXPECT_EQ(0u, worker->sessionId());
        EXPECT_TRUE(log().waitForLine(3, "Client #7: device removed"));
        EXPECT_TRUE(ScopeCallLog::callsOf("ScpChSet").empty());
        EXPECT_TRUE(ScopeCallLog::callsOf("ScpStart").empty());
        EXPECT_TRUE(client->sent().empty());
    }
}

// A trigger that reports more than its two levels fails at the third.
TEST_F(OscilloscopeStartTest, ALevelCountAboveTwoIsOutOfRange)
{
    attach();
    const ScopeSettingsWire scope = blockScope(8);
    ChannelSettingsWire triggered; // a window: two levels
    triggered.triggerEnabled = 1;
    triggered.triggerKind = 2;
    triggered.levels = {0.25, 0.75};
    ScopeCallLog::setLevelCount(3);
    EXPECT_EQ(
        "Index out of range",
        refusal<std::out_of_range>(0x40A, settingsPayload(scope, {triggered, ChannelSettingsWire()}, offTriggers(2))));
    EXPECT_EQ((Calls{"ScpChTrSetLevel 0 0 0.25", "ScpChTrSetLevel 0 1 0.75"}),
              ScopeCallLog::callsOf("ScpChTrSetLevel"));
    EXPECT_TRUE(ScopeCallLog::callsOf("ScpStart").empty());
}

TEST_F(OscilloscopeStartTest, AShortSettingsPayloadStartsNothing)
{
    attach();
    EXPECT_EQ("DataUnpacker: Out of range",
              refusal<std::out_of_range>(0x40A, Wire().blob(ScopeSettingsWire().record())));
    EXPECT_TRUE(ScopeCallLog::calls().empty());
}

} // namespace
