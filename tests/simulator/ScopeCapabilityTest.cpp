/*
 * Compares what simulated oscilloscope models report about themselves with a table, and checks how
 * they refuse what they lack. The first test walks the table and asks each model, including a
 * combination of two S2, for its general and then its per-channel capabilities. The second
 * collects refusals and their status codes, and the third checks how mode, resolution and channel
 * count limit the sample frequency. Nothing is measured here: the tests only open instruments,
 * query them and try settings that are refused. Capabilities come as bit sets or as lists, and
 * lists are fetched through readArray.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/simulator/ScopeFixture.h"

namespace simtest {
namespace {

using ScopeCapabilityTest = ScopeTest;

// The rows fill these fields by position, so a new field must go at the same place in each row.
struct Model {
  const char* name;
  uint32_t serial;  // 30001: 1001 and 1002 combined
  uint16_t channels;
  std::vector<bool> triggers;
  uint32_t measureModes;
  std::vector<uint8_t> resolutions;
  // Goes with resolutions by index: for S2, 14 and 16 bits are enhanced, 8 and 12 are not.
  std::vector<bool> enhanced;
  uint32_t clockOutputs;
  std::vector<double> clockOutputFrequencies;  // of output 4
  // The 0 of SX is a filler: it has no block mode, and the test does not ask for the value.
  uint32_t segmentCountMax;                    // block mode
  uint64_t holdOffMax;                         // 0: none
  bool delay;
  uint64_t couplings;
  // One list for each coupling bit, empty where the channel lacks it. The couplings 0x5 of SX are
  // 1 and 4, so its first and third lists are filled.
  std::vector<std::vector<double>> ranges;  // couplings 1, 2, 4, 8, 16
  std::vector<double> bandwidths;
  uint32_t connectorType;
  bool differential;
  bool connectionTest;
  uint64_t triggerKinds;
  double dataRate;
};

// Must stand before kModels, which copies it: objects in one file are initialised in the order of
// their definitions.
const std::vector<double> kS2Ranges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};

const Model kModels[] = {
    {"S2", 20001, 2, {true, true}, 0x3, {8, 12, 14, 16}, {false, false, true, true}, 0x1, {}, 1, 0, false, 0x3,
     {kS2Ranges, kS2Ranges, {}, {}, {}}, {20e6, 100e6}, 1, false, false, 0x7F, 20e6},
    {"S4", 20002, 4, {true, true, true, true}, 0x3, {8, 12, 14, 16}, {false, false, true, true}, 0x7, {10e6}, 1024,
     16777215, true, 0x3, {kS2Ranges, kS2Ranges, {}, {}, {}}, {25e6, 250e6}, 1, false, true, 0x7F, 40e6},
    {"SX", 24584, 2, {true, false}, 0x1, {8, 12}, {false, false}, 0x1, {}, 0, 0, false, 0x5,
     {{0.2, 2, 20}, {}, {0.01, 0.1, 1}, {}, {}}, {5e6}, 2, true, false, 0x3, 10e6},
    {"combined", 30001, 4, {true, true, true, true}, 0x3, {8, 12, 14, 16}, {false, false, true, true}, 0x1, {}, 1, 0,
     false, 0x3, {kS2Ranges, kS2Ranges, {}, {}, {}}, {20e6, 100e6}, 1, false, false, 0x7F, 40e6},
};

TEST_F(ScopeCapabilityTest, EachModelReportsItsCapabilities) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    // 30001 is not opened by its serial number like the others; openCombined builds the
    // combination.
    const QvHandle h = m.serial == 30001 ? openCombined() : openScope(m.serial);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ScpGetChannelCount(h), m.channels);
    EXPECT_EQ(ScpGetMeasureModes(h), m.measureModes);
    const auto resolutions = readArray<uint8_t>([&](uint8_t* b, uint32_t n) { return ScpGetResolutions(h, b, n); });
    EXPECT_EQ(resolutions, m.resolutions);
    for (size_t i = 0; i < resolutions.size(); ++i) EXPECT_EQ(ScpIsResolutionEnhancedEx(h, resolutions[i]), m.enhanced[i]);
    EXPECT_EQ(ScpGetClockSources(h), 0x3u);
    EXPECT_EQ(readArray<double>([&](double* b, uint32_t n) { return ScpGetClockSourceFrequenciesEx(h, 1, b, n); }),
              std::vector<double>{10e6});
    EXPECT_TRUE(readArray<double>([&](double* b, uint32_t n) { return ScpGetClockSourceFrequenciesEx(h, 2, b, n); })
                    .empty());
    EXPECT_EQ(ScpGetClockOutputs(h), m.clockOutputs);
    // Only the 0x7 of S4 contains output 4. On a model without it the query is refused with -4, as
    // the next test shows.
    if (m.clockOutputs & 4) {
      EXPECT_EQ(readArray<double>([&](double* b, uint32_t n) { return ScpGetClockOutputFrequenciesEx(h, 4, b, n); }),
                m.clockOutputFrequencies);
    }
    // Skips SX, whose modes 0x1 lack the block bit; it would refuse this query.
    if (m.measureModes & kBlock) {
      EXPECT_EQ(ScpGetSegmentCountMaxEx(h, kBlock), m.segmentCountMax);
    }
    EXPECT_EQ(ScpGetSegmentCountMaxEx(h, kStream), 1u);
    // Asked of every model for the information reply, block mode or not.
    EXPECT_EQ(ScpHasTriggerHoldOffEx(h, kBlock), m.holdOffMax != 0);
    EXPECT_FALSE(ScpHasTriggerHoldOffEx(h, kStream));
    if (m.holdOffMax != 0) {
      EXPECT_EQ(ScpGetTriggerHoldOffCountMaxEx(h, kBlock), m.holdOffMax);
    }
    EXPECT_EQ(ScpHasTriggerDelay(h), m.delay);
    EXPECT_EQ(LibGetLastStatus(), 0);
    double rate = 0;
    uint32_t length = sizeof rate;
    EXPECT_TRUE(ObjIO(h, 81, nullptr, 0, &rate, &length));
    // The combination reports the sum of its members: 2 x 20e6 = 40e6.
    EXPECT_EQ(rate, m.dataRate);

    for (uint16_t ch = 0; ch < m.channels; ++ch) {
      SCOPED_TRACE(ch);
      EXPECT_EQ(ScpChGetCouplings(h, ch), m.couplings);
      const uint64_t couplings[] = {1, 2, 4, 8, 16};
      // All five couplings are asked on each channel, also those it lacks, because that has to
      // give an empty list without an error.
      for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(readArray<double>(
                      [&](double* b, uint32_t n) { return ScpChGetRangesEx(h, ch, couplings[i], b, n); }),
                  m.ranges[i])
            << "coupling " << couplings[i];
        EXPECT_EQ(LibGetLastStatus(), 0) << "a coupling the channel lacks has no ranges, and no error";
      }
      EXPECT_EQ(readArray<double>([&](double* b, uint32_t n) { return ScpChGetBandwidths(h, ch, b, n); }),
                m.bandwidths);
      EXPECT_EQ(ScpChGetImpedance(h, ch), 1e6);
      EXPECT_EQ(ScpChGetConnectorType(h, ch), m.connectorType);
      EXPECT_EQ(ScpChIsDifferential(h, ch), m.differential);
      EXPECT_EQ(ScpChHasConnectionTest(h, ch), m.connectionTest);
      EXPECT_EQ(ScpChHasSafeGround(h, ch), m.connectionTest) << "both come with the S4";
      EXPECT_EQ(ScpChIsRangeMaxReachable(h, ch), true);
      EXPECT_EQ(ScpChHasTrigger(h, ch), m.triggers[ch]);
      if (m.triggers[ch]) {
        EXPECT_EQ(ScpChTrGetKindsEx(h, ch, kBlock), m.triggerKinds);
        EXPECT_EQ(ScpChTrGetKindsEx(h, ch, kStream), 0u);
        EXPECT_EQ(ScpChTrGetConditionsEx(h, ch, kBlock, 1), 0u);
        // Conditions exist only for a kind the channel offers: 0x7F contains 32 and gives 0x7,
        // while the 0x3 of SX does not and gives 0.
        EXPECT_EQ(ScpChTrGetConditionsEx(h, ch, kBlock, 32), (m.triggerKinds & 32) ? 0x7u : 0u);
        EXPECT_EQ(LibGetLastStatus(), 0);
      } else {
        EXPECT_EQ(ScpChTrGetKindsEx(h, ch, kBlock), 0u);
        EXPECT_EQ(LibGetLastStatus(), -2) << "a channel without a trigger";
      }
    }
    // The count is itself the first channel number out of range.
    EXPECT_EQ(ScpChGetCouplings(h, m.channels), 0u);
    EXPECT_EQ(LibGetLastStatus(), -5);
  }
}

// The status tells the reason for a refusal: -2 when the instrument or mode has no such feature,
// -4 when an argument is not among its choices, -5 for a channel and -22 for a trigger input out
// of range. Return values are dropped; only the status counts in the table.
TEST_F(ScopeCapabilityTest, ModelLimitsAndWhatAModelLacks) {
  const QvHandle s2 = openScope(20001);
  const QvHandle s4 = openScope(20002);
  const QvHandle sx = openScope(24584);
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t status;
  } cases[] = {
      {"segment maximum of a mode SX lacks", [&] { ScpGetSegmentCountMaxEx(sx, kBlock); }, -4},
      {"record length maximum of a mode SX lacks", [&] { ScpGetRecordLengthMaxEx(sx, kBlock, 8); }, -4},
      {"two modes at once", [&] { ScpGetRecordLengthMaxEx(s2, 3, 8); }, -4},
      {"hold-off query of no mode", [&] { ScpHasTriggerHoldOffEx(s2, 4); }, -4},
      {"hold-off maximum without hold-off", [&] { ScpGetTriggerHoldOffCountMaxEx(s2, kBlock); }, -2},
      {"hold-off maximum in stream mode", [&] { ScpGetTriggerHoldOffCountMaxEx(s4, kStream); }, -2},
      {"clock output S2 lacks", [&] { ScpGetClockOutputFrequenciesEx(s2, 4, nullptr, 0); }, -4},
      {"clock output frequency without a list", [&] { ScpSetClockOutputFrequency(s2, 10e6); }, -2},
      {"trigger kinds of no mode", [&] { ScpChTrGetKindsEx(s2, 0, 0); }, -4},
      {"trigger delay", [&] { ScpSetTriggerDelay(s2, 0.1); }, -2},
      {"trigger delay verify", [&] { ScpVerifyTriggerDelayEx(s2, 0.1, kBlock, 1e6); }, -2},
      {"safe ground", [&] { ScpChSetSafeGroundEnabled(s2, 0, true); }, -2},
      {"safe ground threshold", [&] { ScpChGetSafeGroundThresholdMin(sx, 0); }, -2},
      {"connection test", [&] { ScpStartConnectionTestEx(s2, nullptr, 0); }, -2},
      {"trigger of a channel without one", [&] { ScpChTrSetEnabled(sx, 1, true); }, -2},
      {"resolution not in the list", [&] { ScpIsResolutionEnhancedEx(s2, 10); }, -4},
      {"channel beyond the count", [&] { ScpChTrIsTriggered(s4, 4); }, -5},
      {"trigger input beyond the count", [&] { ScpTrInIsTriggered(s2, 1); }, -22},
      {"trigger input of SX", [&] { ScpTrInIsTriggered(sx, 0); }, -22},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
  }
  EXPECT_EQ(ScpGetRecordLengthMaxEx(s2, kBlock, 8), 2097152u);
  // Going from 8 to 12 bits halves the block maximum, 2097152 to 1048576.
  EXPECT_EQ(ScpGetRecordLengthMaxEx(s2, kBlock, 12), 1048576u);
  EXPECT_EQ(ScpGetRecordLengthMaxEx(s2, kStream, 8), 1048576u);
  EXPECT_EQ(ScpGetRecordLengthMaxEx(sx, kStream, 12), 1048576u);
  EXPECT_EQ(ScpChGetSafeGroundThresholdMin(s4, 3), 0.001);
  EXPECT_EQ(ScpChGetSafeGroundThresholdMax(s4, 3), 0.2);
}

TEST_F(ScopeCapabilityTest, SampleFrequencyLimitsPerModeResolutionAndChannels) {
  const QvHandle s2 = openScope(20001);
  // One byte per channel, where a value other than 0 means enabled. No enabled channel gives the
  // same limit as a single one.
  const uint8_t none[2] = {0, 0};
  const uint8_t both[2] = {1, 1};
  struct Case {
    uint32_t mode;
    uint8_t resolution;
    double maximum;  // one channel
  } cases[] = {{kBlock, 8, 100e6},   {kBlock, 12, 50e6},   {kBlock, 14, 6.25e6},  {kBlock, 16, 390625},
               {kStream, 8, 10e6},   {kStream, 12, 5e6},   {kStream, 14, 3.125e6}, {kStream, 16, 390625}};
  for (const Case& c : cases) {
    // The braces turn the resolution into an int; a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << int{c.resolution} << " bits");
    // The probes of the information reply: every channel byte 0.
    EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, DBL_MAX, c.mode, c.resolution, none, 2), c.maximum);
    // The smallest normal double asks for the lowest frequency. Frequencies are the maximum over a
    // whole divider, and the divider ends at floor(maximum), so the answer does not go below 1 Hz:
    // 390625 / 390625 = 1.
    EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, std::ldexp(1.0, -1022), c.mode, c.resolution, none, 2),
              c.maximum / std::floor(c.maximum));
    // Two channels share the rate: 100e6 becomes 50e6 for 8-bit blocks.
    EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, DBL_MAX, c.mode, c.resolution, both, 2), c.maximum / 2);
    // A null array is fine with a count of 0; with a count of 2 it is refused further down.
    EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, DBL_MAX, c.mode, c.resolution, nullptr, 0), c.maximum);
    EXPECT_EQ(LibGetLastStatus(), 0);
  }
  // Bytes beyond the channels do not count.
  const uint8_t many[5] = {1, 0, 1, 1, 1};
  EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, DBL_MAX, kBlock, 8, many, 5), 100e6);
  EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, NAN, kBlock, 8, none, 2), 0.0);
  EXPECT_EQ(LibGetLastStatus(), -4);
  EXPECT_EQ(ScpVerifySampleFrequencyEx(s2, 1e6, kBlock, 8, nullptr, 2), 0.0);
  EXPECT_EQ(LibGetLastStatus(), -4);

  // The channel counts as enabled for its own availability.
  EXPECT_TRUE(ScpChIsAvailableEx(s2, 0, kBlock, 100e6, 8, none, 2));
  // With both channels on, the 8-bit block limit is 50e6, so 100e6 is out of reach but the 50e6
  // asked next is not.
  EXPECT_FALSE(ScpChIsAvailableEx(s2, 0, kBlock, 100e6, 8, both, 2));
  EXPECT_TRUE(ScpChIsAvailableEx(s2, 1, kBlock, 50e6, 8, both, 2));
  // The stream limit at 8 bits is 10e6, below the 50e6 asked for. Being unavailable is an answer
  // and not an error, so the status stays 0.
  EXPECT_FALSE(ScpChIsAvailableEx(s2, 1, kStream, 50e6, 8, nullptr, 0));
  EXPECT_EQ(LibGetLastStatus(), 0);
}

}  // namespace
}  // namespace simtest
