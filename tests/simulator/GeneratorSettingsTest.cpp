// The simulated generator's settings: the defaults of an open, the quantities
// of each signal type, clamping setters, amplitude ranges, modes with their
// burst counts, and sample data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/simulator/GeneratorFixture.h"

namespace simtest {
namespace {

// Drives the simulated generator through its handle-based calls and compares the status, and where
// there is one the value read back, with tables of expected results. The usual path is to put a
// signal type or mode in force, make one call and read status() at once, because a later library
// call replaces it. The expected codes are 0 for accepted, 1 for clamped, -2 for a quantity the
// type or mode lacks, -4 for a refused argument and -7 for the wrong kind of object. Settings stay
// on the handle between table rows, so the order of rows and of calls matters in several tests.
std::vector<double> amplitudeRanges(QvHandle g) {
  std::vector<double> ranges(GenGetAmplitudeRanges(g, nullptr, 0));
  GenGetAmplitudeRanges(g, ranges.data(), static_cast<uint32_t>(ranges.size()));
  return ranges;
}

// The range is bitwise one of the list's entries.
bool isListedRange(QvHandle g, double range) {
  for (double entry : amplitudeRanges(g)) {
    // Comparing the bytes is stricter than ==: it tells 0.0 from -0.0, and a range recomputed with
    // a slightly different last bit is not accepted either.
    if (std::memcmp(&entry, &range, sizeof range) == 0) return true;
  }
  return false;
}

// Puts two devices into a state far from the defaults, closes them in the middle of a burst and
// opens them again. Nothing of the old state may show through the new handles.
TEST_F(GeneratorTest, AHoldingOpenGivesTheDefaultsAndTheFixedValues) {
  const QvHandle both = open(20002, 2);
  for (const QvHandle h : {g, both}) {
    GenSetSignalType(h, kSquare);
    GenSetAmplitude(h, 10.0);
    GenSetMode(h, 0x200);
    // Setting a range also ends auto ranging, so two settings now differ from an open's: the
    // range, 0.2 instead of 2.0, and the ranging itself.
    GenSetAmplitudeRange(h, 0.2);
    // Slowed down so that the burst started next is still in progress at the close; a burst
    // already over would make the running checks below prove nothing.
    setSpeed("0.0001");
    GenStart(h);
    ASSERT_EQ(status(), 0);
  }
  ObjClose(g);
  ObjClose(both);
  g = open(20003, 2);
  const QvHandle reopened = open(20002, 2);
  for (const QvHandle h : {g, reopened}) {
    // With auto ranging the range is the smallest listed one that is not below the amplitude: for
    // 1.0 among 0.2, 2.0 and 12.0 that is 2.0.
    EXPECT_EQ(GenGetAmplitudeRange(h), 2.0) << "amplitude 1.0 with auto ranging";
    EXPECT_EQ(GenGetMode(h), 1u);
    EXPECT_FALSE(GenIsRunning(h));
    EXPECT_FALSE(GenIsBurstActive(h));
    EXPECT_EQ(GenGetStatus(h), 0u);
    EXPECT_TRUE(GenIsControllable(h));
    // Sine at 1000 Hz: a pulse keeps the frequency, so its width may be a
    // whole millisecond but not more.
    GenSetSignalType(h, kPulse);
    GenSetWidth(h, 1e-3);
    EXPECT_EQ(status(), 0);
    // The period at 1000 Hz is 1/1000 = 1e-3 s, so 1.1e-3 is clamped and answers 1.
    GenSetWidth(h, 1.1e-3);
    EXPECT_EQ(status(), 1);

    EXPECT_EQ(GenGetConnectorType(h), 1u);
    EXPECT_FALSE(GenIsDifferential(h));
    EXPECT_EQ(GenGetImpedance(h), 50.0);
    EXPECT_EQ(GenGetResolution(h), 14);
    // 0x703 is 0x1 | 0x2 | 0x100 | 0x200 | 0x400, the same five modes that
    // ModesAndTheirBurstLimits sets one by one.
    EXPECT_EQ(GenGetModesNative(h), 0x703u);
    EXPECT_EQ(GenGetSignalTypes(h), 0x7Fu);
    EXPECT_EQ(GenGetDataRawType(h), 32u);
    EXPECT_EQ(GenGetOutputValueMin(h), -12.0);
    EXPECT_EQ(GenGetOutputValueMax(h), 12.0);
    EXPECT_TRUE(GenHasOutputInvert(h));
    // The status was 1 after the clamped width, so a 0 here also shows that successful queries
    // replace it.
    EXPECT_EQ(status(), 0);
  }
  // The same device is opened as another kind while its generator is still open; the handle is
  // valid, but a generator call on it answers -7.
  const QvHandle scope = open(20002, 1);
  GenSetAmplitude(scope, 1.0);
  EXPECT_EQ(status(), -7) << "a generator call on the oscilloscope";
}

// Which quantities each signal type has: applicable calls succeed (status 0
// or 1), the others answer -2; the offset belongs to every type.
TEST_F(GeneratorTest, EachSignalTypeHasItsQuantities) {
  // One bit per quantity, so that a type's quantities can be OR-ed together and tested with a
  // single AND.
  enum Quantity { kAmplitude = 1, kFrequency = 2, kPhase = 4, kSymmetry = 8, kPulseShape = 16, kDataLength = 32 };
  const std::vector<std::pair<uint32_t, int>> types = {
      {kSine, kAmplitude | kFrequency | kPhase | kSymmetry},
      {kTriangle, kAmplitude | kFrequency | kPhase | kSymmetry},
      {kSquare, kAmplitude | kFrequency | kPhase | kSymmetry},
      {kDc, 0},
      {kNoise, kAmplitude | kFrequency},
      {kArbitrary, kAmplitude | kFrequency | kPhase | kDataLength},
      {kPulse, kAmplitude | kFrequency | kPhase | kPulseShape},
  };
  struct Probe {
    const char* name;
    int quantity;  // 0: every type
    // The second argument is the type mask. The Ex functions take it explicitly, while the setters
    // ignore it and work on the type in force.
    std::function<void(QvHandle, uint32_t)> call;
  };
  // Scratch outputs captured by reference; only the status of those calls is examined, not the
  // limits they write.
  double lo = 0, hi = 0;
  uint64_t low = 0, high = 0;
  // The type's first frequency mode, 1 for a type without one.
  auto firstMode = [](QvHandle h, uint32_t t) {
    const uint32_t modes = GenGetFrequencyModesEx(h, t);
    // Keeps the lowest set bit: 3 & (0 - 3) gives 1, and noise's 2 stays 2. Without the special
    // case a type with no modes would pass mask 0 instead of a well-formed mode.
    return modes == 0 ? 1u : modes & (0u - modes);
  };
  const std::vector<Probe> probes = {
      {"GenSetAmplitude", kAmplitude, [](QvHandle h, uint32_t) { GenSetAmplitude(h, 1.5); }},
      {"GenSetAmplitudeAutoRanging", kAmplitude, [](QvHandle h, uint32_t) { GenSetAmplitudeAutoRanging(h, true); }},
      {"GenSetAmplitudeRange", kAmplitude, [](QvHandle h, uint32_t) { GenSetAmplitudeRange(h, 2.0); }},
      {"GenVerifyAmplitudeEx", kAmplitude, [](QvHandle h, uint32_t t) { GenVerifyAmplitudeEx(h, 1.0, t, kAuto, 0); }},
      {"GenGetAmplitudeMinMaxEx", kAmplitude, [&](QvHandle h, uint32_t t) { GenGetAmplitudeMinMaxEx(h, t, &lo, &hi); }},
      {"GenSetFrequencyMode", kFrequency, [&](QvHandle h, uint32_t t) { GenSetFrequencyMode(h, firstMode(h, t)); }},
      {"GenSetFrequency", kFrequency, [](QvHandle h, uint32_t) { GenSetFrequency(h, 2000.0); }},
      {"GenVerifyFrequencyEx2", kFrequency,
       [&](QvHandle h, uint32_t t) { GenVerifyFrequencyEx2(h, 2000.0, firstMode(h, t), t, 0, 0); }},
      {"GenGetFrequencyMinMaxEx", kFrequency,
       [&](QvHandle h, uint32_t t) { GenGetFrequencyMinMaxEx(h, firstMode(h, t), t, &lo, &hi); }},
      {"GenSetOffset", 0, [](QvHandle h, uint32_t) { GenSetOffset(h, 1.0); }},
      {"GenVerifyOffsetEx", 0, [](QvHandle h, uint32_t t) { GenVerifyOffsetEx(h, 1.0, t, 1.0); }},
      {"GenGetOffsetMinMaxEx", 0, [&](QvHandle h, uint32_t t) { GenGetOffsetMinMaxEx(h, t, &lo, &hi); }},
      {"GenSetPhase", kPhase, [](QvHandle h, uint32_t) { GenSetPhase(h, 0.5); }},
      {"GenVerifyPhaseEx", kPhase, [](QvHandle h, uint32_t t) { GenVerifyPhaseEx(h, 0.5, t); }},
      {"GenGetPhaseMinMaxEx", kPhase, [&](QvHandle h, uint32_t t) { GenGetPhaseMinMaxEx(h, t, &lo, &hi); }},
      {"GenSetSymmetry", kSymmetry, [](QvHandle h, uint32_t) { GenSetSymmetry(h, 0.5); }},
      {"GenVerifySymmetryEx", kSymmetry, [](QvHandle h, uint32_t t) { GenVerifySymmetryEx(h, 0.5, t); }},
      {"GenGetSymmetryMinMaxEx", kSymmetry, [&](QvHandle h, uint32_t t) { GenGetSymmetryMinMaxEx(h, t, &lo, &hi); }},
      {"GenSetWidth", kPulseShape, [](QvHandle h, uint32_t) { GenSetWidth(h, 1e-4); }},
      {"GenSetLeadingEdgeTime", kPulseShape, [](QvHandle h, uint32_t) { GenSetLeadingEdgeTime(h, 1e-6); }},
      {"GenSetTrailingEdgeTime", kPulseShape, [](QvHandle h, uint32_t) { GenSetTrailingEdgeTime(h, 1e-6); }},
      {"GenVerifyWidthEx", kPulseShape, [](QvHandle h, uint32_t t) { GenVerifyWidthEx(h, 1e-4, t, 1000.0); }},
      {"GenVerifyLeadingEdgeTimeEx", kPulseShape,
       [](QvHandle h, uint32_t t) { GenVerifyLeadingEdgeTimeEx(h, 1e-6, t, 0, 0, 0, 0); }},
      {"GenVerifyTrailingEdgeTimeEx", kPulseShape,
       [](QvHandle h, uint32_t t) { GenVerifyTrailingEdgeTimeEx(h, 1e-6, t, 0, 0, 0, 0); }},
      {"GenVerifyDataLengthEx", kDataLength, [](QvHandle h, uint32_t t) { GenVerifyDataLengthEx(h, 100, t); }},
      {"GenGetDataLengthMinMaxEx", kDataLength,
       [&](QvHandle h, uint32_t t) { GenGetDataLengthMinMaxEx(h, t, &low, &high); }},
  };
  for (const auto& [type, quantities] : types) {
    // The type goes in force first because the setter probes depend on it. If this failed, the
    // probe results would say nothing about the type, hence the ASSERT below.
    GenSetSignalType(g, type);
    ASSERT_EQ(status(), 0);
    for (const Probe& p : probes) {
      p.call(g, type);
      // Quantity 0 needs its own test, since ANDing with 0 gives 0 and would mark the offset as
      // missing everywhere.
      const bool applies = p.quantity == 0 || (quantities & p.quantity) != 0;
      if (applies) {
        EXPECT_GE(status(), 0) << p.name << " for signal type " << type;
      } else {
        EXPECT_EQ(status(), -2) << p.name << " for signal type " << type;
      }
    }
    // The two predicates must agree with the same table that predicts the probes' statuses.
    EXPECT_EQ(GenHasPhaseEx(g, type), (quantities & kPhase) != 0);
    EXPECT_EQ(GenHasEdgeTimeEx(g, type), (quantities & kPulseShape) != 0);
  }
}

// Runs each setter with one value inside its limits, one above, one below and three that are not
// finite, then checks that clamped values take effect and refused ones do not.
TEST_F(GeneratorTest, SettersClampWithStatusOneAndRefuseValuesThatAreNotFinite) {
  struct Setter {
    const char* name;
    uint32_t signalType;
    void (*set)(QvHandle, double);
    // The inside value often sits exactly on a limit, such as 40e6 for a sine, which shows that
    // the limits are inclusive.
    double inside, above, below;
  };
  const std::vector<Setter> setters = {
      {"GenSetAmplitude", kSine, GenSetAmplitude, 5.0, 12.5, -0.1},
      {"GenSetFrequency", kSine, GenSetFrequency, 40e6, 40.1e6, 0.0},
      {"GenSetFrequency", kNoise, GenSetFrequency, 240e6, 241e6, 1e-4},
      {"GenSetOffset", kDc, GenSetOffset, -12.0, 12.01, -100.0},
      {"GenSetPhase", kArbitrary, GenSetPhase, 1.0, 1.01, -0.01},
      {"GenSetSymmetry", kTriangle, GenSetSymmetry, 0.0, 2.0, -2.0},
      {"GenSetWidth", kPulse, GenSetWidth, 1e-8, 1e6, 0.0},
      {"GenSetLeadingEdgeTime", kPulse, GenSetLeadingEdgeTime, 1e-3, 2e-3, 1e-9},
      {"GenSetTrailingEdgeTime", kPulse, GenSetTrailingEdgeTime, 1e-5, 1.0, -1.0},
  };
  for (const Setter& s : setters) {
    GenSetSignalType(g, s.signalType);
    // Infinity is refused with -4 rather than clamped to the nearest limit, although it compares
    // as above or below.
    const std::vector<std::pair<double, int32_t>> values = {{s.inside, 0}, {s.above, 1}, {s.below, 1},
                                                            {kNaN, -4},    {kInf, -4},   {-kInf, -4}};
    for (const auto& [value, expected] : values) {
      s.set(g, value);
      EXPECT_EQ(status(), expected) << s.name << "(" << value << ") for signal type " << s.signalType;
    }
  }
  // The clamped amplitude is the one in force: its range is the largest.
  GenSetSignalType(g, kSine);
  // The amplitude row above ended with -0.1 clamped to 0, which means range 0.2. Range 12.0 can
  // therefore only come from this call's clamped value.
  GenSetAmplitude(g, 100.0);
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0);
  GenSetAmplitude(g, kNaN);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0) << "a refused value changes nothing";

  // Mask setters: one bit of the capability is set, 0 changes nothing, the
  // rest is refused.
  const std::vector<std::pair<uint32_t, int32_t>> signalTypes = {
      {kNoise, 0}, {0, 0}, {0x80, -4}, {0x3, -4}, {0xFFFFFFFF, -4}};
  // 0x80 lies just outside the capability mask 0x7F, and 0x3 joins two types that are valid one at
  // a time.
  for (const auto& [mask, expected] : signalTypes) {
    GenSetSignalType(g, mask);
    EXPECT_EQ(status(), expected) << mask;
  }
  EXPECT_EQ(GenHasPhaseEx(g, kNoise), false);
  // Phase is missing for noise, so -2 shows that neither the 0 nor the refused masks replaced it
  // with a type that has a phase.
  GenSetPhase(g, 0.5);
  EXPECT_EQ(status(), -2) << "noise is still in force";
  const std::vector<std::pair<uint32_t, int32_t>> frequencyModes = {{2, 0}, {0, 0}, {1, -4}, {3, -4}, {4, -4}};
  // Noise has frequency mode 2 only, so mode 1 is refused here although other types accept it.
  for (const auto& [mask, expected] : frequencyModes) {
    GenSetFrequencyMode(g, mask);
    EXPECT_EQ(status(), expected) << "frequency mode " << mask << " for noise";
  }
}

TEST_F(GeneratorTest, AutoRangingFollowsTheAmplitudeAndASetRangeEndsIt) {
  EXPECT_EQ(GenGetAmplitudeRanges(g, nullptr, 0), 3u);
  double two[2] = {0, 0};
  // A short buffer gets the entries that fit, while the return value remains the full count;
  // amplitudeRanges relies on that count to size its vector.
  EXPECT_EQ(GenGetAmplitudeRanges(g, two, 2), 3u);
  EXPECT_EQ(two[0], 0.2);
  EXPECT_EQ(two[1], 2.0);
  EXPECT_EQ(amplitudeRanges(g), (std::vector<double>{0.2, 2.0, 12.0}));

  const std::vector<std::pair<double, double>> automatic = {{0.0, 0.2}, {0.1, 0.2},  {0.2, 0.2},   {0.2000001, 2.0},
                                                            {2.0, 2.0}, {2.5, 12.0}, {12.0, 12.0}, {1.0, 2.0}};
  // The limits are inclusive: 0.2 stays in range 0.2, and 0.2000001 moves to 2.0. The last row
  // goes from 12.0 down to 1.0, so the range must shrink as well as grow.
  for (const auto& [amplitude, range] : automatic) {
    GenSetAmplitude(g, amplitude);
    EXPECT_EQ(GenGetAmplitudeRange(g), range) << amplitude;
    EXPECT_TRUE(isListedRange(g, GenGetAmplitudeRange(g))) << amplitude;
  }

  // A set range: the smallest entry not below the value, else the largest;
  // auto ranging is off and the amplitude stays within the range.
  const std::vector<std::tuple<double, double, int32_t>> set = {{1.0, 2.0, 1},   {0.2, 0.2, 0},    {-3.0, 0.2, 1},
                                                                {12.0, 12.0, 0}, {100.0, 12.0, 1}, {2.0, 2.0, 0}};
  // Status 1 means the range in force is not the value asked for: 1.0 becomes 2.0, -3.0 becomes
  // 0.2 and 100.0 becomes 12.0. The last row leaves range 2.0 for the checks that follow.
  for (const auto& [value, range, expected] : set) {
    GenSetAmplitudeRange(g, value);
    EXPECT_EQ(status(), expected) << value;
    EXPECT_EQ(GenGetAmplitudeRange(g), range) << value;
    EXPECT_TRUE(isListedRange(g, GenGetAmplitudeRange(g))) << value;
  }
  GenSetAmplitudeRange(g, kNaN);
  EXPECT_EQ(status(), -4);
  GenSetAmplitude(g, 5.0);
  EXPECT_EQ(status(), 1) << "without auto ranging up to the range, 2.0";
  // With auto ranging 0.1 would select 0.2; the amplitude fits within 2.0, so the status is 0 and
  // the range is kept.
  GenSetAmplitude(g, 0.1);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(GenGetAmplitudeRange(g), 2.0) << "no auto ranging: the range stays";
  // No new amplitude is set after this call: the 0.1 already in force is enough to move the range
  // from 2.0 to 0.2.
  GenSetAmplitudeAutoRanging(g, true);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(GenGetAmplitudeRange(g), 0.2) << "auto ranging picks the range at once";
  GenSetAmplitude(g, 12.0);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0);

  GenSetSignalType(g, kDc);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0) << "answered also where there is no amplitude";
  EXPECT_EQ(status(), 0);
}

TEST_F(GeneratorTest, ModesAndTheirBurstLimits) {
  // Mode 0x1 comes last so that the refusals below have a known mode to leave unchanged.
  for (const uint64_t mode : {0x2ull, 0x100ull, 0x200ull, 0x400ull, 0x1ull}) {
    GenSetMode(g, mode);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(GenGetMode(g), mode);
  }
  // Bit 40 checks the full 64-bit width: cut to 32 bits the mask would be 0, which answers 0
  // instead of -4.
  for (const auto& [mask, expected] :
       std::vector<std::pair<uint64_t, int32_t>>{{0, 0}, {0x4, -4}, {0x800, -4}, {0x3, -4}, {1ull << 40, -4}}) {
    GenSetMode(g, mask);
    EXPECT_EQ(status(), expected) << mask;
    EXPECT_EQ(GenGetMode(g), 1u) << mask;
  }

  struct Limit {
    void (*query)(QvHandle, uint64_t, uint64_t*, uint64_t*);
    uint64_t mode;
    uint64_t minimum, maximum;
    int32_t status;
  };
  // -2 is for a known mode that has no such count; -4 is for a mask that is not exactly one known
  // mode, such as 0, 0x4 or 0x300.
  const std::vector<Limit> limits = {
      {GenGetBurstCountMinMaxEx, 0x2, 1, 65535, 0},
      {GenGetBurstCountMinMaxEx, 0x100, 0, 0, -2},
      {GenGetBurstCountMinMaxEx, 0x4, 0, 0, -4},
      {GenGetBurstCountMinMaxEx, 0x0, 0, 0, -4},
      {GenGetBurstSampleCountMinMaxEx, 0x100, 1, 65536, 0},
      {GenGetBurstSampleCountMinMaxEx, 0x200, 2, 32768, 0},
      {GenGetBurstSampleCountMinMaxEx, 0x2, 0, 0, -2},
      {GenGetBurstSampleCountMinMaxEx, 0x300, 0, 0, -4},
  };
  for (const Limit& l : limits) {
    // 77 is none of the limits, so finding it again after a failed query shows that the outputs
    // were not written.
    uint64_t minimum = 77, maximum = 77;
    l.query(g, l.mode, &minimum, &maximum);
    EXPECT_EQ(status(), l.status) << l.mode;
    EXPECT_EQ(minimum, l.status == 0 ? l.minimum : 77) << l.mode;
    EXPECT_EQ(maximum, l.status == 0 ? l.maximum : 77) << l.mode;
  }
  // Folded over the native sample count modes, as the information reply does.
  uint64_t low = ~0ull, high = 0;
  // low starts at the largest value and high at 0, so the first mode always replaces both: min(1,
  // 2) is 1 and max(65536, 32768) is 65536.
  for (const uint64_t mode : {0x100ull, 0x200ull}) {
    uint64_t minimum = 0, maximum = 0;
    GenGetBurstSampleCountMinMaxEx(g, mode, &minimum, &maximum);
    low = std::min(low, minimum);
    high = std::max(high, maximum);
  }
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 65536u);
  GenGetBurstCountMinMaxEx(g, 0x2, nullptr, &high);
  EXPECT_EQ(status(), -4);

  // Each burst count belongs to its modes and keeps their limits.
  struct Count {
    uint64_t mode;
    void (*set)(QvHandle, uint64_t);
    uint64_t value;
    int32_t status;
  };
  const std::vector<Count> counts = {
      {0x1, GenSetBurstCount, 5, -2},
      {0x1, GenSetBurstSampleCount, 5, -2},
      {0x1, GenSetBurstSegmentCount, 5, -2},
      {0x2, GenSetBurstCount, 65535, 0},
      {0x2, GenSetBurstCount, 0, 1},
      {0x2, GenSetBurstCount, 65536, 1},
      {0x2, GenSetBurstSampleCount, 5, -2},
      {0x100, GenSetBurstSampleCount, 65536, 0},
      {0x100, GenSetBurstSampleCount, 0, 1},
      {0x200, GenSetBurstSampleCount, 1, 1},
      {0x200, GenSetBurstSampleCount, 32769, 1},
      {0x200, GenSetBurstSampleCount, 2, 0},
      {0x200, GenSetBurstCount, 5, -2},
      {0x400, GenSetBurstSegmentCount, 1024, 0},
      {0x400, GenSetBurstSegmentCount, 1025, 1},
      {0x400, GenSetBurstSegmentCount, 0, 1},
  };
  // The mode is set before the count because it decides whether the count applies and how it is
  // limited: a sample count of 1 fits mode 0x100 but is raised to 2 in mode 0x200.
  for (const Count& c : counts) {
    GenSetMode(g, c.mode);
    c.set(g, c.value);
    EXPECT_EQ(status(), c.status) << "mode " << c.mode << ", count " << c.value;
  }
}

TEST_F(GeneratorTest, SampleDataRefusalsAndClearing) {
  // Two bytes for each of 65537 samples, one more than the limit, plus one byte for the shifted
  // start below.
  std::vector<unsigned char> bytes(2 * 65537 + 1, 0x5A);
  // The odd address is not aligned for two-byte samples, so the call has to cope with unaligned
  // data.
  const void* odd = bytes.data() + 1;  // as they stand in a request
  // Too many samples are refused with -4, not clamped as the burst counts are. A null pointer is
  // accepted only with length 0, where there is nothing to read.
  const std::vector<std::pair<std::function<void()>, int32_t>> calls = {
      {[&] { GenSetDataRawEx(g, odd, 100, 32, 0); }, 0},    {[&] { GenSetDataRawEx(g, odd, 65536, 32, 0); }, 0},
      {[&] { GenSetDataRawEx(g, odd, 100, 16, 0); }, -4},   {[&] { GenSetDataRawEx(g, odd, 100, 64, 0); }, -4},
      {[&] { GenSetDataRawEx(g, odd, 100, 32, 1); }, -4},   {[&] { GenSetDataRawEx(g, odd, 65537, 32, 0); }, -4},
      {[&] { GenSetDataRawEx(g, nullptr, 1, 32, 0); }, -4}, {[&] { GenSetDataRawEx(g, nullptr, 0, 32, 0); }, 0},
      {[&] { GenSetDataRawEx(g, odd, 0, 32, 0); }, 0},
  };
  for (const auto& [call, expected] : calls) {
    call();
    EXPECT_EQ(status(), expected);
  }
  // DC has no data length, yet loading samples answers 0, unlike GenVerifyDataLengthEx for that
  // type.
  GenSetSignalType(g, kDc);
  GenSetDataRawEx(g, odd, 10, 32, 0);
  EXPECT_EQ(status(), 0) << "sample data come before the signal type that uses them";
}

}  // namespace
}  // namespace simtest
