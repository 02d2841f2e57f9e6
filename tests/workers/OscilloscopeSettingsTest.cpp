// The stored settings of the oscilloscope worker: 0x41A stores, 0x419 reads
// back, and the safe-ground setters 0x41B and 0x41C.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "tests/workers/ScopeFixture.h"

namespace {

// 20001 has two channels, one trigger input and one trigger output.
Wire defaultTriggerElements()
{
    // The trigger input's element comes first and the output's second, both off, which is what a
    // worker holds before anything is stored.
    return offTriggers(2);
}

// Every field gets a value of its own, none of them zero, so that two swapped fields or one left
// at its initial zero would show when the settings are read back.
ScopeSettingsWire someScopeSettings()
{
    ScopeSettingsWire s;
    s.measureMode = 1;
    s.clockSource = -1;
    s.clockOutput = 2;
    s.resolution = 12;
    s.sampleFrequency = 2.5e6;
    // Needs more than 32 bits: a length cut to 32 bits would come back as 0x23456789.
    s.recordLength = 0x123456789;
    s.segmentCount = 7;
    s.preSampleRatio = 0.25;
    s.triggerHoldOffCount = 99;
    s.triggerTimeOut = 0.5;
    s.triggerDelay = 0.125;
    s.clockSourceFrequency = 10e6;
    s.clockOutputFrequency = 5e6;
    return s;
}

// The base keeps channels and fields apart: 2.0 gives levels 2.1 and 2.2, hystereses 2.3 and 2.4,
// times 2.5 and 2.6 and bandwidth 2e6, while 8.0 starts at 8.1. A value stored for the wrong
// channel or in the wrong slot therefore fails the comparison.
ChannelSettingsWire someChannelSettings(double base)
{
    ChannelSettingsWire c;
    c.enabled = 1;
    c.coupling = 1;
    c.range = base;
    c.triggerEnabled = 1;
    c.triggerKind = 5;
    c.levels = {base + 0.1, base + 0.2};
    c.hysteresises = {base + 0.3, base + 0.4};
    c.condition = 2;
    c.times = {base + 0.5, base + 0.6};
    c.bandwidth = base * 1e6;
    return c;
}

// The record with surplus bytes behind it, as a longer blob.
Wire longer(const Wire& record, size_t surplus)
{
    Wire wire = record;
    for (size_t i = 0; i < surplus; ++i)
        wire.u8(0xEE);
    // The length prefix counts the surplus too, so a 72-byte record with 8 more bytes is announced
    // as 80. The reader has to skip to the blob's end to find the next field.
    return Wire().blob(wire);
}

class OscilloscopeSettingsTest : public ScopeTest {
protected:
    // Asks the worker anew at each call, so results taken before and after a request can be
    // compared.
    std::vector<uint8_t> storedSettings() { return payloadOf(*ask(0x419)); }
};

TEST_F(OscilloscopeSettingsTest, ANewWorkerReportsZeroSettings)
{
    attach();
    const std::unique_ptr<Message> reply = ask(0x419);
    EXPECT_EQ(0x419u, reply->command());
    EXPECT_EQ(MessageKind::Response, reply->kind());
    EXPECT_EQ(0u, reply->status());
    const Wire zeroScope = Wire().blob(ScopeSettingsWire().record());
    const Wire zeroChannel = Wire().blob(ChannelSettingsWire().record());
    // Pins the fixture's own record lengths, since the expected payload below is built from the
    // same records.
    EXPECT_EQ(72u, ScopeSettingsWire().record().size());
    EXPECT_EQ(69u, ChannelSettingsWire().record().size());
    EXPECT_EQ(Wire().append(zeroScope).append(zeroChannel).append(zeroChannel).append(defaultTriggerElements()).bytes(),
              payloadOf(*reply));
}

// Longer blobs are read up to their records; flags are stored as 0 or 1;
// the reply has the canonical lengths 72, 69 and 2. Nothing is sent to the
// instrument.
TEST_F(OscilloscopeSettingsTest, StoredSettingsComeBackInTheSameWireForm)
{
    attach();
    ChannelSettingsWire first = someChannelSettings(2.0);
    ChannelSettingsWire second = someChannelSettings(8.0);
    // Neither flag value is 1, and 0x80 has its lowest bit clear: a flag counts as set when it is
    // nonzero, not by its low bit.
    second.enabled = 7;
    second.triggerEnabled = 0x80;
    second.triggerKind = -1;
    const Wire stored = Wire()
                            .append(longer(someScopeSettings().record(), 8))
                            .append(Wire().blob(first.record()))
                            .append(longer(second.record(), 3))
                            .append(Wire().blob(Wire().u8(9).u8(1).u8(0xEE).u8(0xEE).u8(0xEE)))
                            .append(triggerElement(1, 2))
                            .u32(0xDEADBEEF); // bytes after the last element are not read
    const std::unique_ptr<Message> reply = ask(0x41A, stored);
    EXPECT_EQ(0x41Au, reply->command());
    EXPECT_EQ(0u, reply->status());
    EXPECT_EQ(0u, reply->payloadSize());

    // Changed only now, after the request took its bytes from the record: the request carried 7
    // and 0x80, the answer has to carry 1 and 1. The kind of -1 is expected back as sent.
    second.enabled = 1;
    second.triggerEnabled = 1;
    const Wire expected = settingsPayload(someScopeSettings(), {first, second},
                                          Wire().append(triggerElement(1, 1)).append(triggerElement(1, 2)));
    EXPECT_EQ(expected.bytes(), storedSettings());
    EXPECT_TRUE(ScopeCallLog::calls().empty());
    EXPECT_TRUE(LibraryProbe::triggerCalls().empty());
}

TEST_F(OscilloscopeSettingsTest, MalformedSettingsAreOutOfRange)
{
    const Wire scope = Wire().blob(someScopeSettings().record());
    const Wire channel = Wire().blob(someChannelSettings(2.0).record());
    // One byte short of the 72 a scope record needs. Channel blobs follow it in the payload, so
    // the refusal shows that reading stops at the blob's end and does not run on into the next
    // blob.
    Wire record71;
    for (int i = 0; i < 71; ++i)
        record71.u8(0);
    const Wire shortScope = Wire().blob(record71);
    Wire record68;
    for (int i = 0; i < 68; ++i)
        record68.u8(1);
    // The cases fail at successive places: the scope blob, a channel blob, then the trigger
    // elements. The length of 200 has just 72 bytes behind it, and the trigger element of length 1
    // lacks its second byte although another element follows.
    const struct {
        const char* name;
        Wire payload;
    } cases[] = {
        {"empty payload", Wire()},
        {"scope blob of 71 bytes",
         Wire().append(shortScope).append(channel).append(channel).append(defaultTriggerElements())},
        {"scope blob past the payload", Wire().u32(200).append(someScopeSettings().record())},
        {"channel blob of 68 bytes",
         Wire().append(scope).append(channel).append(Wire().blob(record68)).append(defaultTriggerElements())},
        {"channel blob of length 0", Wire().append(scope).append(channel).u32(0).append(defaultTriggerElements())},
        {"one channel blob", Wire().append(scope).append(channel)},
        {"no trigger output element",
         Wire().append(scope).append(channel).append(channel).append(triggerElement(0, 0))},
        {"trigger element of length 1",
         Wire()
             .append(scope)
             .append(channel)
             .append(channel)
             .append(Wire().blob(Wire().u8(1)))
             .append(triggerElement(0, 0))},
    };
    attach();
    // All cases share one attached worker, and a refused payload can leave fields stored, so the
    // loop checks the refusals and not the settings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(0x41A, c.payload));
    }
    EXPECT_TRUE(ScopeCallLog::calls().empty());
}

// What was read before the failing field stays stored.
TEST_F(OscilloscopeSettingsTest, FieldsReadBeforeAFailureStayStored)
{
    attach();
    ChannelSettingsWire second = someChannelSettings(8.0);
    Wire cut = second.record();
    Wire secondRecord;
    // 61 of 69 bytes leaves off the last 8, the second trigger time. The bandwidth lies before it
    // in the record and is still read, although someChannelSettings assigns it last.
    for (size_t i = 0; i < 61; ++i) // up to the second trigger time
        secondRecord.u8(cut.bytes()[i]);
    const Wire payload =
        Wire().blob(someScopeSettings().record()).blob(someChannelSettings(2.0).record()).blob(secondRecord);
    EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(0x41A, payload));
    // The time that was not read keeps the zero of a new worker. The trigger elements, which the
    // payload does not reach, likewise keep their defaults.
    second.times[1] = 0.0;
    EXPECT_EQ(
        settingsPayload(someScopeSettings(), {someChannelSettings(2.0), second}, defaultTriggerElements()).bytes(),
        storedSettings());
}

TEST_F(OscilloscopeSettingsTest, SafeGroundGoesToTheChannel)
{
    // This instrument has four channels, so index 3 is the last one accepted and 4 the first one
    // refused.
    attach(20002);
    const std::vector<uint8_t> before = storedSettings();
    EXPECT_EQ(0u, ask(0x41B, Wire().u16(3).u8(2))->status());
    const std::unique_ptr<Message> reply = ask(0x41C, f64(Wire().u16(1), 0.05));
    EXPECT_EQ(0x41Cu, reply->command());
    EXPECT_EQ(0u, reply->status());
    EXPECT_EQ(0u, reply->payloadSize());
    // Neither is a stored setting.
    EXPECT_EQ(before, storedSettings());

    EXPECT_EQ("Index out of range", refusal<std::out_of_range>(0x41B, Wire().u16(4).u8(1)));
    EXPECT_EQ("Index out of range", refusal<std::out_of_range>(0x41C, f64(Wire().u16(4), 0.05)));
    // Channel 0 exists, so what fails here is reading the value: the flag is missing, and in the
    // next request 4 bytes stand where an 8-byte double is due. The message is the unpacker's, not
    // that of the index check.
    EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(0x41B, Wire().u16(0)));
    EXPECT_EQ("DataUnpacker: Out of range", refusal<std::out_of_range>(0x41C, Wire().u16(0).u32(0)));
}

// 20001 has no safe ground: the library's refusal is the request's.
TEST_F(OscilloscopeSettingsTest, SafeGroundOnAnInstrumentWithoutIt)
{
    // Both requests below are complete and name an existing channel, so neither the unpacker nor
    // the index check can be what refuses them.
    attach();
    EXPECT_EQ("Not supported", refusal<LibQorvan::NotSupportedException>(0x41B, Wire().u16(0).u8(1)));
    EXPECT_EQ("Not supported", refusal<LibQorvan::NotSupportedException>(0x41C, f64(Wire().u16(0), 0.05)));
}

} // namespace
