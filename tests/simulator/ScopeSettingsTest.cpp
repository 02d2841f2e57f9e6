/*
 * Checks how oscilloscope settings are taken, judged mainly by the status a call leaves: 0 for a
 * value accepted as given, 1 for one replaced by a supported value, and a negative status for a
 * refusal. Many checks are table rows run in order on the same handles, so a row can depend on
 * what earlier rows stored. The verify functions are held to the same limits but must leave the
 * settings alone. Three instruments stand for the differences in abilities: 20001 (S2), 20002 (S4)
 * and 24584 (SX).
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/simulator/ScopeFixture.h"

namespace simtest {
namespace {

using ScopeSettingsTest = ScopeTest;

// One row of a status table. The outcome of `call` is read from the library's last status, so a
// row's lambda may drop whatever the function returns.
struct Call {
  const char* what;
  std::function<void()> call;
  int32_t status;
};

void expectStatuses(const std::vector<Call>& calls) {
  for (const Call& c : calls) {
    c.call();
    // The status has to be read before another library call replaces it. EXPECT rather than ASSERT
    // lets the remaining rows run after a mismatch, and `what` tells which row failed.
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
  }
}

// Masks are refused with -4 both when they carry two bits (3 is kStream | kBlock) and when their
// single bit is one the instrument lacks. The same value can therefore pass on one instrument and
// fail on another, as coupling 4 does on SX and S2.
TEST_F(ScopeSettingsTest, MaskSettersTakeOneBitTheyHaveAndIgnoreZero) {
  const QvHandle s2 = openScope(20001);
  const QvHandle s4 = openScope(20002);
  const QvHandle sx = openScope(24584);
  expectStatuses({
      {"measure mode 0", [&] { ScpSetMeasureMode(s2, 0); }, 0},
      {"measure mode stream", [&] { ScpSetMeasureMode(s2, kStream); }, 0},
      {"both measure modes", [&] { ScpSetMeasureMode(s2, 3); }, -4},
      {"no such measure mode", [&] { ScpSetMeasureMode(s2, 4); }, -4},
      {"block mode on SX", [&] { ScpSetMeasureMode(sx, kBlock); }, -4},
      {"clock source 1", [&] { ScpSetClockSource(s2, 1); }, 0},
      {"clock source 4", [&] { ScpSetClockSource(s2, 4); }, -4},
      {"clock output 2 on S2", [&] { ScpSetClockOutput(s2, 2); }, -4},
      {"clock output 4 on S4", [&] { ScpSetClockOutput(s4, 4); }, 0},
      {"coupling 0", [&] { ScpChSetCoupling(s2, 0, 0); }, 0},
      {"coupling 4 on S2", [&] { ScpChSetCoupling(s2, 0, 4); }, -4},
      {"coupling 4 on SX", [&] { ScpChSetCoupling(sx, 0, 4); }, 0},
      {"trigger kind 0", [&] { ScpChTrSetKind(s2, 0, 0); }, 0},
      {"trigger kind 0x80", [&] { ScpChTrSetKind(s2, 0, 0x80); }, -4},
      {"pulse width on SX", [&] { ScpChTrSetKind(sx, 0, 32); }, -4},
      {"edge condition", [&] { ScpChTrSetCondition(s2, 0, 1); }, -4},
      {"condition 0", [&] { ScpChTrSetCondition(s2, 0, 0); }, 0},
  });
  // Stream was set before the refused masks 3 and 4, so finding it here shows that neither
  // replaced it.
  EXPECT_EQ(ScpGetMeasureMode(s2), kStream) << "0 and refused masks changed nothing";
  EXPECT_EQ(ScpGetMeasureMode(sx), kStream);
  // This handle was given no mode, so it still has its block default, untouched by the change on
  // s2.
  EXPECT_EQ(ScpGetMeasureMode(s4), kBlock);
}

TEST_F(ScopeSettingsTest, NumericSettersStoreTheNearestSupportedValueWithStatusOne) {
  const QvHandle s2 = openScope(20001);  // block, 8 bits, both channels enabled
  const QvHandle s4 = openScope(20002);
  // The rows build on each other. Resolution 13 falls back to 12, seen as raw type 32, and
  // resolution 0 then becomes 8 bits, seen as type 16. The record length rows after it therefore
  // meet the 8-bit maximum of 2097152; at 12 bits they would meet half of that.
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t status;
    std::function<double()> stored;  // null: no getter
    double expected;
  } cases[] = {
      {"resolution kept", [&] { ScpSetResolution(s2, 12); }, 0, nullptr, 0},
      {"resolution between two: the lower", [&] { ScpSetResolution(s2, 13); }, 1,
       [&] { return static_cast<double>(ScpChGetDataRawType(s2, 0)); }, 32},
      {"resolution below all", [&] { ScpSetResolution(s2, 0); }, 1,
       [&] { return static_cast<double>(ScpChGetDataRawType(s2, 0)); }, 16},
      {"record length kept", [&] { ScpSetRecordLength(s2, 4096); }, 0, [&] { return ScpGetRecordLength(s2); }, 4096},
      {"record length 0", [&] { ScpSetRecordLength(s2, 0); }, 1, [&] { return ScpGetRecordLength(s2); }, 1},
      {"record length above the block maximum at 8 bits", [&] { ScpSetRecordLength(s2, 5000000); }, 1,
       [&] { return ScpGetRecordLength(s2); }, 2097152},
      {"range between two", [&] { ScpChSetRange(s2, 1, 3.0); }, 1, nullptr, 0},
      {"range kept", [&] { ScpChSetRange(s2, 1, 40.0); }, 0, nullptr, 0},
      {"range NaN", [&] { ScpChSetRange(s2, 1, NAN); }, -4, nullptr, 0},
      {"bandwidth nearest", [&] { ScpChSetBandwidth(s2, 0, 30e6); }, 1, nullptr, 0},
      {"bandwidth infinite", [&] { ScpChSetBandwidth(s2, 0, INFINITY); }, -4, nullptr, 0},
      {"sample frequency kept", [&] { ScpSetSampleFrequency(s2, 1e6); }, 0, nullptr, 0},
      {"sample frequency to a divider of the limit", [&] { ScpSetSampleFrequency(s2, 3e6); }, 1, nullptr, 0},
      {"sample frequency 0", [&] { ScpSetSampleFrequency(s2, 0.0); }, 1, nullptr, 0},
      {"clock source frequency", [&] { ScpSetClockSourceFrequency(s2, 0.0); }, 1, nullptr, 0},
      {"clock output frequency", [&] { ScpSetClockOutputFrequency(s4, 10e6); }, 0, nullptr, 0},
      {"pre-sample ratio above 1", [&] { ScpSetPreSampleRatio(s2, 1.5); }, 1, nullptr, 0},
      {"time-out -1 kept", [&] { ScpSetTriggerTimeOut(s2, -1.0); }, 0, nullptr, 0},
      {"negative time-out", [&] { ScpSetTriggerTimeOut(s2, -0.5); }, 1, nullptr, 0},
      {"time-out above 1000 s", [&] { ScpSetTriggerTimeOut(s2, 5000); }, 1, nullptr, 0},
      {"delay above 10 s", [&] { ScpSetTriggerDelay(s4, 20); }, 1, nullptr, 0},
      {"hold-off above the maximum", [&] { ScpSetTriggerHoldOffCount(s4, 1ull << 40); }, 1, nullptr, 0},
      {"segment count on S2", [&] { ScpSetSegmentCount(s2, 2); }, 1, nullptr, 0},
      {"segment count on S4", [&] { ScpSetSegmentCount(s4, 800); }, 0, nullptr, 0},
      {"segment count above 4194304 / record length", [&] { ScpSetSegmentCount(s4, 1000); }, 1, nullptr, 0},
      {"safe ground threshold", [&] { ScpChSetSafeGroundThreshold(s4, 2, 1.0); }, 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
    // Without a getter the status is the sole evidence; with one, the stored value is compared as
    // a double, which holds these small integers exactly.
    if (c.stored) {
      EXPECT_EQ(c.stored(), c.expected) << c.what;
    }
  }
  EXPECT_EQ(ScpSetRecordLength(s2, 3000000), 2097152u) << "answers the length in force";
  EXPECT_EQ(LibGetLastStatus(), 1);
  EXPECT_EQ(ScpGetRecordLength(s2), 2097152u);
  // The maximum depends on resolution and mode together: 2097152 in block mode at 8 bits, 1048576
  // at 12 bits, and 1048576 in stream mode even at 8 bits. Both have to be set before the length
  // they are meant to limit.
  ScpSetResolution(s2, 12);
  EXPECT_EQ(ScpSetRecordLength(s2, 3000000), 1048576u);
  ScpSetMeasureMode(s2, kStream);
  ScpSetResolution(s2, 8);
  EXPECT_EQ(ScpSetRecordLength(s2, 2000000), 1048576u);
  EXPECT_EQ(ScpGetRecordLength(s2), 1048576u);

  // Hold-off only in S4's block mode.
  EXPECT_TRUE(ScpHasTriggerHoldOff(s4));
  EXPECT_EQ(ScpGetSegmentCountMax(s4), 1024u);
  ScpSetMeasureMode(s4, kStream);
  EXPECT_FALSE(ScpHasTriggerHoldOff(s4));
  EXPECT_EQ(ScpGetSegmentCountMax(s4), 1u);
  EXPECT_TRUE(ScpHasTriggerDelay(s4)) << "in both modes";
  // Status -2 marks a function that the current mode does not offer, unlike -4 for a bad value:
  // the count 5 itself is fine.
  ScpSetTriggerHoldOffCount(s4, 5);
  EXPECT_EQ(LibGetLastStatus(), -2);
}

// No range is read back here, so the status shows which list of ranges is in force: 0 means the
// value is in the list of the present coupling, 1 that another was put in its place. That is why
// the values 1 and 2, each found under one of the two couplings, are used as probes.
TEST_F(ScopeSettingsTest, RangesFollowTheCoupling) {
  const QvHandle sx = openScope(24584);  // range 20 on coupling 1
  ScpChSetCoupling(sx, 0, 4);
  EXPECT_EQ(LibGetLastStatus(), 0);
  ScpChSetRange(sx, 0, 1.0);
  EXPECT_EQ(LibGetLastStatus(), 0) << "1 is a range of coupling 4 only";
  ScpChSetRange(sx, 0, 0.05);
  EXPECT_EQ(LibGetLastStatus(), 1);
  ScpChSetRange(sx, 0, -0.1);
  EXPECT_EQ(LibGetLastStatus(), 1) << "the magnitude counts; 0.1 is stored, not -0.1";
  ScpChSetRange(sx, 0, 100);
  EXPECT_EQ(LibGetLastStatus(), 1) << "above all: the largest";
  // Going back to coupling 1 must bring its own list back; with the list of coupling 4 still in
  // force, 2.0 would give status 1.
  ScpChSetCoupling(sx, 0, 1);
  ScpChSetRange(sx, 0, 2.0);
  EXPECT_EQ(LibGetLastStatus(), 0) << "2 is a range of coupling 1 only";
}

// The verify functions take mode, resolution and channel flags as arguments, so they can answer
// for a setup the handle is not in. Their answer is the return value or the rewritten array, and
// an adjustment does not show in the status, unlike with the setters.
TEST_F(ScopeSettingsTest, VerifyFunctionsApplyTheRulesAndStoreNothing) {
  const QvHandle s2 = openScope(20001);
  const QvHandle s4 = openScope(20002);
  const uint8_t both[2] = {1, 1};
  const uint8_t first[2] = {1, 0};
  // 50 MHz is the block limit at 8 bits with both channels.
  EXPECT_DOUBLE_EQ(ScpVerifySampleFrequencyEx(s2, 3e6, kBlock, 8, both, 2), 50e6 / 17);
  EXPECT_EQ(LibGetLastStatus(), 0) << "a verify leaves 0 even when the value changed";
  EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, 40e6, kBlock, 8, both, 2), 50e6) << "the nearest divider is 1";
  EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, 50e6, kBlock, 10, first, 2), 50e6) << "10 bits count as 8";

  // Verify mode 2: the highest supported value not above the request; any
  // other verify mode: the nearest.
  double frequencies[] = {40e6, 25e6, 3e6, 1e9, 0.5};
  // The array is both input and output. Its 5 is the number of frequencies, while the 2 at the end
  // is the number of channel flags.
  ScpVerifySampleFrequenciesEx(s2, frequencies, 5, kBlock, 2, 8, both, 2);
  EXPECT_EQ(LibGetLastStatus(), 0);
  // 50 / 40 is 1.25. The nearest divider, 1, would give 50 MHz, which is above the request, so
  // mode 2 takes divider 2 and gets 25 MHz.
  EXPECT_EQ(frequencies[0], 25e6);
  EXPECT_EQ(frequencies[1], 25e6);
  // 50 / 3 is about 16.7. Divider 16 would give 3.125 MHz, above the request, so 17 is taken,
  // giving about 2.94 MHz.
  EXPECT_DOUBLE_EQ(frequencies[2], 50e6 / 17);
  EXPECT_EQ(frequencies[3], 50e6);
  EXPECT_EQ(frequencies[4], 1.0) << "below the lowest: the lowest";
  double nearest[] = {40e6, 1e9};
  ScpVerifySampleFrequenciesEx(s2, nearest, 2, kBlock, 1, 8, both, 2);
  EXPECT_EQ(nearest[0], 50e6);
  // The bad value stands second on purpose: 40 MHz would become 25 MHz in mode 2, so finding it
  // unchanged shows that nothing is written before the whole array has been accepted.
  double untouched[] = {40e6, NAN};
  ScpVerifySampleFrequenciesEx(s2, untouched, 2, kBlock, 2, 8, both, 2);
  EXPECT_EQ(LibGetLastStatus(), -4);
  EXPECT_EQ(untouched[0], 40e6) << "a failing call writes nothing";

  EXPECT_EQ(ScpVerifyRecordLengthEx(s2, 5000000, kBlock, 8, both, 2), 2097152u);
  EXPECT_EQ(ScpVerifyRecordLengthEx(s2, 5000000, kBlock, 16, both, 2), 1048576u);
  EXPECT_EQ(ScpVerifyRecordLengthEx(s2, 0, kStream, 8, both, 2), 1u);
  EXPECT_EQ(ScpGetRecordLength(s2), 5000u) << "nothing stored";
  // 4194304 / 5000 is 838.9, cut to 838 segments. With record length 0 the cap of 1024 applies
  // instead, and stream mode allows a single segment.
  EXPECT_EQ(ScpVerifySegmentCountEx2(s4, 5000, kBlock, 5000, both, 2), 838u);
  EXPECT_EQ(ScpVerifySegmentCountEx2(s4, 5000, kBlock, 0, both, 2), 1024u);
  EXPECT_EQ(ScpVerifySegmentCountEx2(s4, 0, kStream, 5000, both, 2), 1u);
  // S2 has one segment whatever is asked, and null channel flags are accepted with a count of 0.
  EXPECT_EQ(ScpVerifySegmentCountEx2(s2, 7, kBlock, 100, nullptr, 0), 1u);
  // Values out of range move to the nearest end: a time-out to 1000 s and a delay to 0 or 10 s. A
  // time-out of -3 becomes -1, the one negative value that the setter keeps.
  EXPECT_EQ(ScpVerifyTriggerTimeOutEx(s2, -3, kBlock, 1e6), -1.0);
  EXPECT_EQ(ScpVerifyTriggerTimeOutEx(s2, 2000, kStream, 1e6), 1000.0);
  EXPECT_EQ(ScpVerifyTriggerDelayEx(s4, 11, kBlock, 1e6), 10.0);
  EXPECT_EQ(ScpVerifyTriggerDelayEx(s4, -1, kStream, 1e6), 0.0);
  EXPECT_EQ(LibGetLastStatus(), 0);
  // The mode must be exactly one known bit: 0, both bits together (3) and an unknown bit (8) are
  // all refused.
  expectStatuses({
      {"sample frequency of no mode", [&] { ScpVerifySampleFrequencyEx(s2, 1e6, 0, 8, both, 2); }, -4},
      {"record length of two modes", [&] { ScpVerifyRecordLengthEx(s2, 1, 3, 8, both, 2); }, -4},
      {"time-out NaN", [&] { ScpVerifyTriggerTimeOutEx(s2, NAN, kBlock, 1e6); }, -4},
      {"time-out of no mode", [&] { ScpVerifyTriggerTimeOutEx(s2, 1, 8, 1e6); }, -4},
      {"delay of no mode", [&] { ScpVerifyTriggerDelayEx(s4, 1, 0, 1e6); }, -4},
  });
}

// The kind decides how many levels, hysteresises, conditions and times a channel trigger has.
// Items count from 0, so the count itself is the first index refused, with -22. Kinds 32 and 64
// offer condition mask 7, that is 1, 2 and 4, and start with one time.
TEST_F(ScopeSettingsTest, TriggerItemsFollowTheKindAndCondition) {
  const QvHandle s2 = openScope(20001);
  struct Case {
    uint64_t kind;
    uint32_t levels;
    uint32_t hysteresises;
    uint32_t conditions;
    uint32_t condition;  // set by the kind
    uint32_t times;
  } cases[] = {{1, 1, 1, 0, 0, 0},  {2, 1, 1, 0, 0, 0},  {16, 1, 1, 0, 0, 0},  {4, 2, 2, 0, 0, 0},
               {8, 2, 2, 0, 0, 0},  {32, 1, 1, 7, 1, 1}, {64, 1, 1, 7, 1, 1}};
  // The loop leaves channel 1 on kind 64; the condition and time checks after it need a kind that
  // has conditions, so a new last row must have them too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ScpChTrSetKind(s2, 1, c.kind);
    ASSERT_EQ(LibGetLastStatus(), 0);
    EXPECT_EQ(ScpChTrGetLevelCount(s2, 1), c.levels);
    EXPECT_EQ(ScpChTrGetHysteresisCount(s2, 1), c.hysteresises);
    EXPECT_EQ(ScpChTrGetConditions(s2, 1), c.conditions);
    EXPECT_EQ(ScpChTrGetConditionsEx(s2, 1, kBlock, c.kind), c.conditions);
    EXPECT_EQ(ScpChTrGetTimeCount(s2, 1), c.times);
    ScpChTrSetLevel(s2, 1, c.levels, 0.5);
    EXPECT_EQ(LibGetLastStatus(), -22) << "a level item beyond the count";
    ScpChTrSetHysteresis(s2, 1, c.hysteresises - 1, 0.1);
    EXPECT_EQ(LibGetLastStatus(), 0);
    // For kinds without times this asks for item 0, for kinds 32 and 64 for item 1. The same item
    // 1 is accepted further down, once condition 4 has raised the count to 2.
    ScpChTrSetTime(s2, 1, c.times, 1e-3);
    EXPECT_EQ(LibGetLastStatus(), -22) << "a time item beyond the count";
  }
  // Pulse width "between" has two times.
  ScpChTrSetCondition(s2, 1, 4);
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_EQ(ScpChTrGetTimeCount(s2, 1), 2u);
  ScpChTrSetTime(s2, 1, 1, 1e-3);
  EXPECT_EQ(LibGetLastStatus(), 0);
  ScpChTrSetTime(s2, 1, 0, 1e-9);
  EXPECT_EQ(LibGetLastStatus(), 1) << "at least 1 / fs";
  ScpChTrSetTime(s2, 1, 0, 60);
  EXPECT_EQ(LibGetLastStatus(), 1) << "at most 10 s";
  ScpChTrSetCondition(s2, 1, 8);
  EXPECT_EQ(LibGetLastStatus(), -4);
  ScpChTrSetLevel(s2, 1, 0, 1.5);
  EXPECT_EQ(LibGetLastStatus(), 1);
  ScpChTrSetLevel(s2, 1, 0, -0.5);
  EXPECT_EQ(LibGetLastStatus(), 1);
  ScpChTrSetLevel(s2, 1, 0, 0.25);
  EXPECT_EQ(LibGetLastStatus(), 0);

  // Kind and condition are arguments here, so channel 0 can be asked although the loop set up
  // channel 1 alone. At 1 MHz the shortest time is 1 / 1e6 = 1e-6 s, which replaces 1e-9.
  EXPECT_EQ(ScpChTrVerifyTimeEx2(s2, 0, 1, 1e-9, kBlock, 1e6, 32, 4), 1e-6);
  EXPECT_EQ(ScpChTrVerifyTimeEx2(s2, 0, 0, 20, kBlock, 1e3, 64, 1), 10.0);
  EXPECT_EQ(LibGetLastStatus(), 0);
  expectStatuses({
      {"second time of one-time condition", [&] { ScpChTrVerifyTimeEx2(s2, 0, 1, 1e-3, kBlock, 1e6, 32, 1); }, -22},
      {"time of an edge", [&] { ScpChTrVerifyTimeEx2(s2, 0, 0, 1e-3, kBlock, 1e6, 1, 0); }, -22},
      {"sample frequency 0", [&] { ScpChTrVerifyTimeEx2(s2, 0, 0, 1e-3, kBlock, 0.0, 32, 1); }, -4},
      {"conditions of no mode", [&] { ScpChTrGetConditionsEx(s2, 0, 4, 32); }, -4},
      {"conditions of a kind it lacks", [&] { ScpChTrGetConditionsEx(s2, 0, kBlock, 0x100); }, 0},
  });
  // A kind that is not there gives an empty mask with status 0; an unknown mode, as in the table
  // above, is an error.
  EXPECT_EQ(ScpChTrGetConditionsEx(s2, 0, kStream, 32), 0u) << "no trigger kinds in stream mode";

  // Availability of a channel trigger: block mode and the channel enabled.
  const uint8_t channels[2] = {0, 1};
  // The trigger flags stay zero throughout: availability asks whether the channel is enabled, not
  // whether its trigger is.
  const uint8_t triggers[2] = {0, 0};
  EXPECT_TRUE(ScpChTrIsAvailableEx(s2, 1, kBlock, 1e6, 8, channels, triggers, 2));
  EXPECT_FALSE(ScpChTrIsAvailableEx(s2, 0, kBlock, 1e6, 8, channels, triggers, 2));
  // With a count of 1 the flag of channel 1 lies beyond the arrays, so the channel does not count
  // as enabled.
  EXPECT_FALSE(ScpChTrIsAvailableEx(s2, 1, kBlock, 1e6, 8, channels, triggers, 1));
  EXPECT_FALSE(ScpChTrIsAvailableEx(s2, 1, kStream, 1e6, 8, channels, triggers, 2));
  EXPECT_EQ(LibGetLastStatus(), 0);
}

// Resolutions above 8 bits share one raw format, so 12-bit samples also span 0 to 65535 with zero
// at 32768. Code that scales raw data must use these limits and not the number of bits.
TEST_F(ScopeSettingsTest, RawDataTypeFollowsTheResolution) {
  const QvHandle s4 = openScope(20002);
  struct Case {
    uint8_t resolution;
    uint32_t type;
    int64_t min, zero, max;
  } cases[] = {{8, 16, 0, 128, 255}, {12, 32, 0, 32768, 65535}, {14, 32, 0, 32768, 65535}, {16, 32, 0, 32768, 65535}};
  for (const Case& c : cases) {
    ScpSetResolution(s4, c.resolution);
    for (uint16_t ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(ScpChGetDataRawType(s4, ch), c.type) << int{c.resolution};
      EXPECT_EQ(ScpChGetDataRawValueMin(s4, ch), c.min);
      EXPECT_EQ(ScpChGetDataRawValueZero(s4, ch), c.zero);
      EXPECT_EQ(ScpChGetDataRawValueMax(s4, ch), c.max);
    }
  }
}

TEST_F(ScopeSettingsTest, DefaultSettingsOfTheServerAreAcceptedAndReopeningRestoresTheDefaults) {
  const QvHandle s2 = openScope(20001);
  // What a start with an all-zero settings record sends.
  for (uint16_t ch = 0; ch < 2; ++ch) {
    ScpChSetEnabled(s2, ch, false);
    ScpChTrSetEnabled(s2, ch, false);
  }
  ScpSetMeasureMode(s2, kStream);
  ScpSetClockSource(s2, 1);
  ScpSetClockSourceFrequency(s2, 0.0);
  ScpSetClockOutput(s2, 1);
  ScpSetResolution(s2, 0);
  ScpSetSampleFrequency(s2, 0.0);
  // Status 1 is as good as 0 here, since a frequency of 0 is replaced by a supported one. The
  // check covers the last call alone.
  EXPECT_GE(LibGetLastStatus(), 0);
  EXPECT_EQ(ScpSetRecordLength(s2, 1000), 1000u);
  DevTrOutSetEnabled(s2, 0, false);
  DevTrOutSetEvent(s2, 0, 1);
  // Starting must work even though both channels and their triggers are disabled.
  ScpStart(s2);
  EXPECT_EQ(LibGetLastStatus(), 0);
  ScpStop(s2);
  EXPECT_FALSE(ScpChGetEnabled(s2, 0));

  // Mode, channel enable and record length were all moved off their defaults above, so the values
  // read from the new handle cannot be leftovers of this one.
  ObjClose(s2);
  const QvHandle again = openScope(20001);
  EXPECT_EQ(ScpGetMeasureMode(again), kBlock);
  EXPECT_TRUE(ScpChGetEnabled(again, 0));
  EXPECT_EQ(ScpGetRecordLength(again), 5000u);
  EXPECT_EQ(ScpChGetDataRawType(again, 1), 16u);
  EXPECT_EQ(ScpChTrGetLevelCount(again, 1), 1u) << "rising edge";
  EXPECT_EQ(ScpGetMeasureMode(openScope(24584)), kStream) << "SX starts in stream mode";
}

}  // namespace
}  // namespace simtest
