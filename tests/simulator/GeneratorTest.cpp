// The simulated generator through the library's functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

// Exercises the simulated generator from open to close: settings and their limits, verifiers that
// only answer, starting and stopping, bursts that end by themselves, and loss of control. The
// fixture opens one generator per test and keeps its handle in g; tests that close it store the
// next handle there. Calls report through a status that the following library call replaces, so it
// is read right after the call under test. Timed tests change the simulation speed before
// GenStart, slow to catch a burst in progress and fast to see it end, and follow the outcome
// through an event descriptor and the handle's event queue.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Each type is one bit, and together they make 0x7F, the capability mask that GenGetSignalTypes
// answers.
constexpr uint32_t kSine = 0x01, kTriangle = 0x02, kSquare = 0x04, kDc = 0x08, kNoise = 0x10, kArbitrary = 0x20,
                   kPulse = 0x40;
constexpr uint32_t kAllTypes[] = {kSine, kTriangle, kSquare, kDc, kNoise, kArbitrary, kPulse};
// Passed in place of a range index to GenVerifyAmplitudeEx: the amplitude is then limited by the
// largest range instead of a particular one.
constexpr uint32_t kAuto = 0xFFFFFFFF;

// Read this before making another library call; even a successful query overwrites the result of
// the call before it.
int32_t status() { return LibGetLastStatus(); }

// Asks twice: a null buffer of size 0 yields the number of ranges, and the second call fills a
// vector of exactly that size.
std::vector<double> amplitudeRanges(QvHandle g) {
  std::vector<double> ranges(GenGetAmplitudeRanges(g, nullptr, 0));
  GenGetAmplitudeRanges(g, ranges.data(), static_cast<uint32_t>(ranges.size()));
  return ranges;
}

// The range is bitwise one of the list's entries.
bool isListedRange(QvHandle g, double range) {
  for (double entry : amplitudeRanges(g)) {
    // A byte comparison rather than ==, so the reported range must be the very value in the list,
    // down to its last bit and its sign.
    if (std::memcmp(&entry, &range, sizeof range) == 0) return true;
  }
  return false;
}

// Simulated durations run fast; a test slows them down where it must see a
// burst in progress.
class GeneratorTest : public SimulatorTest {
 protected:
  // The final 1 lets setenv replace a value already in the environment, so a test does not inherit
  // a speed from outside.
  void configure() override { setenv("QORVAN_SIM_SPEED", "1000", 1); }
  // The base class is set up first because open needs the simulator running. The ASSERT stops a
  // test from going on with handle 0.
  void SetUp() override {
    SimulatorTest::SetUp();
    // The second argument selects the kind of instrument: 2 opens the generator, while the test
    // below opens 20002 with 1 for its oscilloscope.
    g = open(20003, 2);
    ASSERT_NE(g, 0u);
  }
  // The factor is text and goes into the command unchanged, for example "speed 0.0001". A failed
  // ASSERT leaves only this helper, not the test that called it.
  static void setSpeed(const char* factor) { ASSERT_EQ(SimCommand((std::string("speed ") + factor).c_str()), 0); }

  // 0 means no handle. Tests that close the generator assign the new handle here, so their later
  // calls through g reach the open one.
  QvHandle g = 0;
};

// Two devices are changed, started and closed, then opened afresh; the second loop must find the
// defaults on both and the same fixed properties.
TEST_F(GeneratorTest, AHoldingOpenGivesTheDefaultsAndTheFixedValues) {
  const QvHandle both = open(20002, 2);
  for (const QvHandle h : {g, both}) {
    GenSetSignalType(h, kSquare);
    GenSetAmplitude(h, 10.0);
    GenSetMode(h, 0x200);
    // Comes after the amplitude of 10.0, for which auto ranging would have chosen 12.0, and forces
    // the range to 0.2. Neither matches the 2.0 expected after reopening.
    GenSetAmplitudeRange(h, 0.2);
    // At this speed the sample count burst outlasts the close, so the reopened generator is
    // checked against a burst that really was in progress.
    setSpeed("0.0001");
    GenStart(h);
    ASSERT_EQ(status(), 0);
  }
  ObjClose(g);
  ObjClose(both);
  g = open(20003, 2);
  const QvHandle reopened = open(20002, 2);
  // The checks run in the order of a fresh open: defaults first, because the pulse type and widths
  // set further down change the state.
  for (const QvHandle h : {g, reopened}) {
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
    // A width may reach one period, 1/1000 Hz = 1e-3 s; anything longer is cut to it with status
    // 1.
    GenSetWidth(h, 1.1e-3);
    EXPECT_EQ(status(), 1);

    EXPECT_EQ(GenGetConnectorType(h), 1u);
    EXPECT_FALSE(GenIsDifferential(h));
    EXPECT_EQ(GenGetImpedance(h), 50.0);
    EXPECT_EQ(GenGetResolution(h), 14);
    // The mask joins 0x1, 0x2, 0x100, 0x200 and 0x400, which are the modes that GenSetMode accepts
    // in the mode test.
    EXPECT_EQ(GenGetModesNative(h), 0x703u);
    EXPECT_EQ(GenGetSignalTypes(h), 0x7Fu);
    EXPECT_EQ(GenGetDataRawType(h), 32u);
    EXPECT_EQ(GenGetOutputValueMin(h), -12.0);
    EXPECT_EQ(GenGetOutputValueMax(h), 12.0);
    EXPECT_TRUE(GenHasOutputInvert(h));
    EXPECT_EQ(status(), 0);
  }
  const QvHandle scope = open(20002, 1);
  // The handle is open and valid but belongs to an oscilloscope, so the kind of object is what
  // gets refused.
  GenSetAmplitude(scope, 1.0);
  EXPECT_EQ(status(), -7) << "a generator call on the oscilloscope";
}

// Which quantities each signal type has: applicable calls succeed (status 0
// or 1), the others answer -2; the offset belongs to every type.
TEST_F(GeneratorTest, EachSignalTypeHasItsQuantities) {
  // The bits let one integer describe a signal type, and a probe applies when its bit is in that
  // integer. DC has none and is left with the offset.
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
    // Receives the handle and the type mask; probes of plain setters leave the mask unnamed
    // because those calls use the type in force.
    std::function<void(QvHandle, uint32_t)> call;
  };
  // Targets for the limit queries. They live outside the probes because the lambdas hold
  // references to them.
  double lo = 0, hi = 0;
  uint64_t low = 0, high = 0;
  // The type's first frequency mode, 1 for a type without one.
  auto firstMode = [](QvHandle h, uint32_t t) {
    const uint32_t modes = GenGetFrequencyModesEx(h, t);
    // In unsigned arithmetic x & (0 - x) isolates the lowest bit, so arbitrary's modes 3 give 1
    // and noise's 2 gives 2. DC falls back to 1, a well-formed mode, so that the expected -2 is
    // about the type.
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
    // Both kinds of probe see the same type: setters through this call, Ex functions through the
    // mask passed to them.
    GenSetSignalType(g, type);
    ASSERT_EQ(status(), 0);
    for (const Probe& p : probes) {
      // firstMode makes a library call of its own, but as an argument it runs before the probed
      // function, so the status read below belongs to the probe.
      p.call(g, type);
      // The offset probes carry 0, which no AND could match, so they are let through explicitly.
      const bool applies = p.quantity == 0 || (quantities & p.quantity) != 0;
      if (applies) {
        // Accepts 1 as well as 0, because this test is about whether a quantity exists and not
        // about its limits.
        EXPECT_GE(status(), 0) << p.name << " for signal type " << type;
      } else {
        EXPECT_EQ(status(), -2) << p.name << " for signal type " << type;
      }
    }
    EXPECT_EQ(GenHasPhaseEx(g, type), (quantities & kPhase) != 0);
    EXPECT_EQ(GenHasEdgeTimeEx(g, type), (quantities & kPulseShape) != 0);
  }
}

// Covers the three answers of a setter: 0 for a value within the limits, 1 for one moved to a
// limit, and -4 for NaN and both infinities.
TEST_F(GeneratorTest, SettersClampWithStatusOneAndRefuseValuesThatAreNotFinite) {
  struct Setter {
    const char* name;
    uint32_t signalType;
    // A plain function pointer suffices because these setters share one signature; the type is put
    // in force separately.
    void (*set)(QvHandle, double);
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
  // Rows share one generator, so earlier values stay behind. The width row does not depend on
  // them: 1e6 s exceeds even the 1000 s period of the lowest frequency, 1e-3 Hz.
  for (const Setter& s : setters) {
    GenSetSignalType(g, s.signalType);
    const std::vector<std::pair<double, int32_t>> values = {{s.inside, 0}, {s.above, 1}, {s.below, 1},
                                                            {kNaN, -4},    {kInf, -4},   {-kInf, -4}};
    for (const auto& [value, expected] : values) {
      s.set(g, value);
      EXPECT_EQ(status(), expected) << s.name << "(" << value << ") for signal type " << s.signalType;
    }
  }
  // The clamped amplitude is the one in force: its range is the largest.
  GenSetSignalType(g, kSine);
  // The table's last finite amplitude, -0.1, was clamped to 0 and belongs to range 0.2, so reading
  // 12.0 shows that 100.0 was stored as 12.0 and not dropped.
  GenSetAmplitude(g, 100.0);
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0);
  GenSetAmplitude(g, kNaN);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0) << "a refused value changes nothing";

  // Mask setters: one bit of the capability is set, 0 changes nothing, the
  // rest is refused.
  const std::vector<std::pair<uint32_t, int32_t>> signalTypes = {
      {kNoise, 0}, {0, 0}, {0x80, -4}, {0x3, -4}, {0xFFFFFFFF, -4}};
  // kNoise is set first, and the remaining masks must leave it alone: 0 quietly, the unknown bit
  // 0x80 and the combined masks with -4.
  for (const auto& [mask, expected] : signalTypes) {
    GenSetSignalType(g, mask);
    EXPECT_EQ(status(), expected) << mask;
  }
  EXPECT_EQ(GenHasPhaseEx(g, kNoise), false);
  // A type with a phase would answer 0 here, so the -2 confirms that none slipped in through the
  // refused masks.
  GenSetPhase(g, 0.5);
  EXPECT_EQ(status(), -2) << "noise is still in force";
  const std::vector<std::pair<uint32_t, int32_t>> frequencyModes = {{2, 0}, {0, 0}, {1, -4}, {3, -4}, {4, -4}};
  // The set modes depend on the type: noise offers 2 alone, so 1 and the combination 3 are
  // refused, though both are bits that arbitrary has.
  for (const auto& [mask, expected] : frequencyModes) {
    GenSetFrequencyMode(g, mask);
    EXPECT_EQ(status(), expected) << "frequency mode " << mask << " for noise";
  }
}

// Follows the range through three phases: chosen by the amplitude, fixed by GenSetAmplitudeRange,
// then automatic again.
TEST_F(GeneratorTest, AutoRangingFollowsTheAmplitudeAndASetRangeEndsIt) {
  EXPECT_EQ(GenGetAmplitudeRanges(g, nullptr, 0), 3u);
  double two[2] = {0, 0};
  // Only two entries fit, yet 3 comes back, so a caller can tell that the list was cut short.
  EXPECT_EQ(GenGetAmplitudeRanges(g, two, 2), 3u);
  EXPECT_EQ(two[0], 0.2);
  EXPECT_EQ(two[1], 2.0);
  EXPECT_EQ(amplitudeRanges(g), (std::vector<double>{0.2, 2.0, 12.0}));

  const std::vector<std::pair<double, double>> automatic = {{0.0, 0.2}, {0.1, 0.2},  {0.2, 0.2},   {0.2000001, 2.0},
                                                            {2.0, 2.0}, {2.5, 12.0}, {12.0, 12.0}, {1.0, 2.0}};
  // The chosen range is the first one that holds the amplitude: 2.0 still fits 2.0, while 2.5
  // needs 12.0. Ending with 1.0 after 12.0 shows that the range also comes down.
  for (const auto& [amplitude, range] : automatic) {
    GenSetAmplitude(g, amplitude);
    EXPECT_EQ(GenGetAmplitudeRange(g), range) << amplitude;
    EXPECT_TRUE(isListedRange(g, GenGetAmplitudeRange(g))) << amplitude;
  }

  // A set range: the smallest entry not below the value, else the largest;
  // auto ranging is off and the amplitude stays within the range.
  const std::vector<std::tuple<double, double, int32_t>> set = {{1.0, 2.0, 1},   {0.2, 0.2, 0},    {-3.0, 0.2, 1},
                                                                {12.0, 12.0, 0}, {100.0, 12.0, 1}, {2.0, 2.0, 0}};
  // A value that is not listed is replaced and answers 1, as 1.0 does by becoming 2.0; listed
  // values answer 0. The order matters, since the steps below need the range of the last row, 2.0.
  for (const auto& [value, range, expected] : set) {
    GenSetAmplitudeRange(g, value);
    EXPECT_EQ(status(), expected) << value;
    EXPECT_EQ(GenGetAmplitudeRange(g), range) << value;
    EXPECT_TRUE(isListedRange(g, GenGetAmplitudeRange(g))) << value;
  }
  GenSetAmplitudeRange(g, kNaN);
  EXPECT_EQ(status(), -4);
  // 5.0 exceeds the fixed range and is cut to 2.0. That also shows that the refused NaN left the
  // range in place.
  GenSetAmplitude(g, 5.0);
  EXPECT_EQ(status(), 1) << "without auto ranging up to the range, 2.0";
  GenSetAmplitude(g, 0.1);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(GenGetAmplitudeRange(g), 2.0) << "no auto ranging: the range stays";
  // Re-evaluates the amplitude of 0.1 at once; no further GenSetAmplitude is needed to bring the
  // range from 2.0 to 0.2.
  GenSetAmplitudeAutoRanging(g, true);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(GenGetAmplitudeRange(g), 0.2) << "auto ranging picks the range at once";
  // The same kind of step up that was clamped while the range was fixed now answers 0, because the
  // range moves along.
  GenSetAmplitude(g, 12.0);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0);

  // The query answers the range left by the last amplitude, although setting an amplitude would be
  // refused with -2 for DC.
  GenSetSignalType(g, kDc);
  EXPECT_EQ(GenGetAmplitudeRange(g), 12.0) << "answered also where there is no amplitude";
  EXPECT_EQ(status(), 0);
}

// Verifiers return the value a setter would settle on without storing it. Unlike setters they
// answer 0 even when they limit the value; on refusal they return 0 with a negative status.
TEST_F(GeneratorTest, VerifiersKeepTheirLimitsAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<double()> call;
    double expected;  // the answer when the status is 0
    int32_t status;
  };
  // Brings the integer verifiers into the table's double results. The conversion is exact for
  // counts of this size, at most 65536.
  const auto u = [](uint64_t v) { return static_cast<double>(v); };
  // The less obvious rows: at 1e9 Hz the width is limited by the highest pulse frequency, 1/20e6 =
  // 5e-8 s. Segments share 65536 samples, so 100 samples each allow 655 of them, and 100000
  // samples would allow 0, which is raised to 1. A data length of 0 leaves only the limit of 1024.
  // Arguments marked unused may even be NaN.
  const std::vector<Case> cases = {
      {"amplitude auto", [&] { return GenVerifyAmplitudeEx(g, 5.0, kSine, kAuto, 0); }, 5.0, 0},
      {"amplitude above", [&] { return GenVerifyAmplitudeEx(g, 13.0, kNoise, kAuto, 0); }, 12.0, 0},
      {"amplitude below", [&] { return GenVerifyAmplitudeEx(g, -1.0, kPulse, kAuto, 0); }, 0.0, 0},
      {"amplitude range 0", [&] { return GenVerifyAmplitudeEx(g, 5.0, kSine, 0, 0); }, 0.2, 0},
      {"amplitude range 1", [&] { return GenVerifyAmplitudeEx(g, 5.0, kSine, 1, 0); }, 2.0, 0},
      {"amplitude range 2", [&] { return GenVerifyAmplitudeEx(g, 5.0, kArbitrary, 2, 0); }, 5.0, 0},
      {"amplitude, offset unused", [&] { return GenVerifyAmplitudeEx(g, 11.0, kSine, kAuto, 11.0); }, 11.0, 0},
      {"amplitude range 3", [&] { return GenVerifyAmplitudeEx(g, 5.0, kSine, 3, 0); }, 0, -22},
      {"amplitude NaN", [&] { return GenVerifyAmplitudeEx(g, kNaN, kSine, kAuto, 0); }, 0, -4},
      {"amplitude DC", [&] { return GenVerifyAmplitudeEx(g, 1.0, kDc, kAuto, 0); }, 0, -2},
      {"amplitude mask 0", [&] { return GenVerifyAmplitudeEx(g, 1.0, 0, kAuto, 0); }, 0, -4},
      {"amplitude mask 3", [&] { return GenVerifyAmplitudeEx(g, 1.0, 3, kAuto, 0); }, 0, -4},
      {"amplitude mask 0x80", [&] { return GenVerifyAmplitudeEx(g, 1.0, 0x80, kAuto, 0); }, 0, -4},
      {"sine frequency", [&] { return GenVerifyFrequencyEx2(g, 50e6, 1, kSine, 0, 0); }, 40e6, 0},
      {"square frequency", [&] { return GenVerifyFrequencyEx2(g, 50e6, 1, kSquare, 0, 0); }, 20e6, 0},
      {"frequency below", [&] { return GenVerifyFrequencyEx2(g, 1e-4, 1, kTriangle, 0, 0); }, 1e-3, 0},
      {"noise frequency", [&] { return GenVerifyFrequencyEx2(g, 300e6, 2, kNoise, 0, 0); }, 240e6, 0},
      {"arbitrary mode 1", [&] { return GenVerifyFrequencyEx2(g, 20e6, 1, kArbitrary, 0, 0); }, 10e6, 0},
      {"arbitrary mode 2", [&] { return GenVerifyFrequencyEx2(g, 20e6, 2, kArbitrary, 65536, 0); }, 20e6, 0},
      {"pulse, width unused", [&] { return GenVerifyFrequencyEx2(g, 5e6, 1, kPulse, 0, 1.0); }, 5e6, 0},
      {"sine mode 2", [&] { return GenVerifyFrequencyEx2(g, 1000, 2, kSine, 0, 0); }, 0, -4},
      {"noise mode 1", [&] { return GenVerifyFrequencyEx2(g, 1000, 1, kNoise, 0, 0); }, 0, -4},
      {"two modes", [&] { return GenVerifyFrequencyEx2(g, 1000, 3, kArbitrary, 0, 0); }, 0, -4},
      {"mode 0", [&] { return GenVerifyFrequencyEx2(g, 1000, 0, kSine, 0, 0); }, 0, -4},
      {"DC frequency", [&] { return GenVerifyFrequencyEx2(g, 1000, 1, kDc, 0, 0); }, 0, -2},
      {"frequency infinite", [&] { return GenVerifyFrequencyEx2(g, kInf, 1, kSine, 0, 0); }, 0, -4},
      {"offset above", [&] { return GenVerifyOffsetEx(g, 20.0, kDc, 0); }, 12.0, 0},
      {"offset, amplitude unused", [&] { return GenVerifyOffsetEx(g, -20.0, kSine, 12.0); }, -12.0, 0},
      {"offset mask 0", [&] { return GenVerifyOffsetEx(g, 0, 0, 0); }, 0, -4},
      {"phase above", [&] { return GenVerifyPhaseEx(g, 1.5, kSine); }, 1.0, 0},
      {"phase below", [&] { return GenVerifyPhaseEx(g, -0.5, kPulse); }, 0.0, 0},
      {"phase noise", [&] { return GenVerifyPhaseEx(g, 0.5, kNoise); }, 0, -2},
      {"symmetry", [&] { return GenVerifySymmetryEx(g, 0.3, kSquare); }, 0.3, 0},
      {"symmetry above", [&] { return GenVerifySymmetryEx(g, 2.0, kSine); }, 1.0, 0},
      {"symmetry arbitrary", [&] { return GenVerifySymmetryEx(g, 0.5, kArbitrary); }, 0, -2},
      {"data length 0", [&] { return u(GenVerifyDataLengthEx(g, 0, kArbitrary)); }, 1, 0},
      {"data length above", [&] { return u(GenVerifyDataLengthEx(g, 70000, kArbitrary)); }, 65536, 0},
      {"data length", [&] { return u(GenVerifyDataLengthEx(g, 100, kArbitrary)); }, 100, 0},
      {"data length sine", [&] { return u(GenVerifyDataLengthEx(g, 100, kSine)); }, 0, -2},
      {"width a period", [&] { return GenVerifyWidthEx(g, 1.0, kPulse, 1000.0); }, 1e-3, 0},
      {"width below", [&] { return GenVerifyWidthEx(g, 1e-9, kPulse, 1000.0); }, 1e-8, 0},
      {"width", [&] { return GenVerifyWidthEx(g, 1e-4, kPulse, 1000.0); }, 1e-4, 0},
      {"width above the pulse frequency", [&] { return GenVerifyWidthEx(g, 1.0, kPulse, 1e9); }, 1.0 / 20e6, 0},
      {"width frequency 0", [&] { return GenVerifyWidthEx(g, 1e-4, kPulse, 0.0); }, 0, -4},
      {"width frequency negative", [&] { return GenVerifyWidthEx(g, 1e-4, kPulse, -1.0); }, 0, -4},
      {"width frequency NaN", [&] { return GenVerifyWidthEx(g, 1e-4, kPulse, kNaN); }, 0, -4},
      {"width sine", [&] { return GenVerifyWidthEx(g, 1e-4, kSine, 1000.0); }, 0, -2},
      {"segments", [&] { return u(GenVerifyBurstSegmentCountEx(g, 5000, 0x400, 1, kArbitrary, 1e3, 0)); }, 1024, 0},
      {"segments of 100 samples",
       [&] { return u(GenVerifyBurstSegmentCountEx(g, 5000, 0x400, 2, kArbitrary, 1e3, 100)); }, 655, 0},
      {"segments 0", [&] { return u(GenVerifyBurstSegmentCountEx(g, 0, 0x400, 1, kArbitrary, 1e3, 100)); }, 1, 0},
      {"segments of a full memory",
       [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x400, 1, kArbitrary, 1e3, 65536)); }, 1, 0},
      {"segments of more than the memory",
       [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x400, 1, kArbitrary, 1e3, 100000)); }, 1, 0},
      {"segments, frequency unused",
       [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x400, 0, kArbitrary, kNaN, 10)); }, 10, 0},
      {"segments in burst count mode",
       [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x2, 1, kArbitrary, 1e3, 10)); }, 0, -2},
      {"segments of a sine", [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x400, 1, kSine, 1e3, 10)); }, 0, -2},
      {"segments mode 0x800", [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x800, 1, kArbitrary, 1e3, 10)); }, 0,
       -4},
      {"segments two types", [&] { return u(GenVerifyBurstSegmentCountEx(g, 10, 0x400, 1, 0x21, 1e3, 10)); }, 0, -4},
      {"leading edge above", [&] { return GenVerifyLeadingEdgeTimeEx(g, 1.0, kPulse, 1, 2, 3, 4); }, 1e-3, 0},
      {"leading edge below", [&] { return GenVerifyLeadingEdgeTimeEx(g, 0.0, kPulse, kNaN, 0, 0, 0); }, 1e-8, 0},
      {"trailing edge", [&] { return GenVerifyTrailingEdgeTimeEx(g, 5e-6, kPulse, 0, 0, 0, kInf); }, 5e-6, 0},
      {"trailing edge sine", [&] { return GenVerifyTrailingEdgeTimeEx(g, 5e-6, kSine, 0, 0, 0, 0); }, 0, -2},
      {"leading edge NaN", [&] { return GenVerifyLeadingEdgeTimeEx(g, kNaN, kPulse, 0, 0, 0, 0); }, 0, -4},
  };
  GenSetSignalType(g, kSquare);
  // Picks a state that the verifiers would visibly disturb: a fixed range of 0.2, while many rows
  // ask about other types and larger amplitudes.
  GenSetAmplitudeRange(g, 0.2);
  for (const Case& c : cases) {
    // The result is stored first so that status() is read after the call; the order of evaluation
    // inside one expression would not guarantee it.
    const double result = c.call();
    EXPECT_EQ(status(), c.status) << c.name;
    // Exact comparison works because a limited value is the limit itself and an accepted one comes
    // back unchanged.
    EXPECT_EQ(result, c.status == 0 ? c.expected : 0.0) << c.name;
  }
  // The state in force is untouched: square with range 0.2, no auto ranging.
  EXPECT_EQ(GenGetAmplitudeRange(g), 0.2);
  // 1.0 is above the fixed range of 0.2 and must be clamped; with auto ranging switched on by a
  // verifier it would be accepted with 0.
  GenSetAmplitude(g, 1.0);
  EXPECT_EQ(status(), 1) << "still without auto ranging";
  // Arbitrary, noise, pulse and DC have no symmetry and would answer -2 had a verifier put one of
  // them in force.
  GenSetSymmetry(g, 0.5);
  EXPECT_EQ(status(), 0) << "still square";
}

// Tests in turn which modes can be set, the limits each mode gives its count, and the setters that
// apply those limits.
TEST_F(GeneratorTest, ModesAndTheirBurstLimits) {
  for (const uint64_t mode : {0x2ull, 0x100ull, 0x200ull, 0x400ull, 0x1ull}) {
    GenSetMode(g, mode);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(GenGetMode(g), mode);
  }
  // Starts from mode 0x1, the last one set above. 1ull << 40 must be refused as a 64-bit mask;
  // shortened to 32 bits it would look like the harmless 0.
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
  // A mode that exists but lacks the count answers -2, as 0x100 does for the burst count. A mask
  // that is no single known mode answers -4.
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
    // Both outputs start at a value that is no limit, so a query that fails but still writes would
    // be noticed.
    uint64_t minimum = 77, maximum = 77;
    l.query(g, l.mode, &minimum, &maximum);
    EXPECT_EQ(status(), l.status) << l.mode;
    EXPECT_EQ(minimum, l.status == 0 ? l.minimum : 77) << l.mode;
    EXPECT_EQ(maximum, l.status == 0 ? l.maximum : 77) << l.mode;
  }
  // Folded over the native sample count modes, as the information reply does.
  uint64_t low = ~0ull, high = 0;
  // The widest span over both modes: 1 comes from 0x100, whose minimum is below the 2 of 0x200,
  // and 65536 from 0x100 as well.
  for (const uint64_t mode : {0x100ull, 0x200ull}) {
    uint64_t minimum = 0, maximum = 0;
    GenGetBurstSampleCountMinMaxEx(g, mode, &minimum, &maximum);
    low = std::min(low, minimum);
    high = std::max(high, maximum);
  }
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 65536u);
  // One null output is enough for a refusal, even though the mode and the other pointer are valid.
  GenGetBurstCountMinMaxEx(g, 0x2, nullptr, &high);
  EXPECT_EQ(status(), -4);

  // Each burst count belongs to its modes and keeps their limits.
  struct Count {
    uint64_t mode;
    void (*set)(QvHandle, uint64_t);
    uint64_t value;
    int32_t status;
  };
  // Mode 0x1 runs without an end and has no count at all, so its three rows answer -2. In the
  // other modes a count outside the limits is clamped with 1.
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
  for (const Count& c : counts) {
    // Setting the mode again for each row makes the rows independent of the mode used by the row
    // before.
    GenSetMode(g, c.mode);
    c.set(g, c.value);
    EXPECT_EQ(status(), c.status) << "mode " << c.mode << ", count " << c.value;
  }
}

// Checks which sample data are accepted, with lengths at and beyond the limit, other raw types and
// the empty cases.
TEST_F(GeneratorTest, SampleDataRefusalsAndClearing) {
  // Large enough for 65537 two-byte samples from the shifted start, so even the call that exceeds
  // the limit points at memory the test owns.
  std::vector<unsigned char> bytes(2 * 65537 + 1, 0x5A);
  const void* odd = bytes.data() + 1;  // as they stand in a request
  // Length 65536 is accepted and 65537 refused, without clamping. With length 0 the pointer does
  // not matter: both null and odd answer 0.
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
  GenSetSignalType(g, kDc);
  // Loading is not tied to the type in force, so samples may be prepared under DC and used after
  // switching to arbitrary.
  GenSetDataRawEx(g, odd, 10, 32, 0);
  EXPECT_EQ(status(), 0) << "sample data come before the signal type that uses them";
}

// In the default mode nothing ends the output but GenStop, and both calls may be repeated without
// an error.
TEST_F(GeneratorTest, StartRunsUntilStop) {
  GenStart(g);
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(GenIsRunning(g));
  EXPECT_FALSE(GenIsBurstActive(g));
  // The status value is 1 while running without a burst; a burst in progress makes it 3, and 0
  // means stopped.
  EXPECT_EQ(GenGetStatus(g), 1u);
  GenStart(g);
  EXPECT_EQ(status(), 0) << "started again while running";
  EXPECT_TRUE(GenIsRunning(g));
  GenStop(g);
  EXPECT_EQ(status(), 0);
  EXPECT_FALSE(GenIsRunning(g));
  EXPECT_EQ(GenGetStatus(g), 0u);
  GenStop(g);
  EXPECT_EQ(status(), 0) << "nothing running";
}

// Each burst mode runs twice: slowly, to see the burst active and stop it by hand, then quickly,
// to see it end by itself.
TEST_F(GeneratorTest, ABurstEndsAfterItsTimeWithEventSix) {
  EventFd signal;
  ObjSetEventEvent(g, signal.fd());
  // Mode 0x1 is left out because it has no burst and would never report an end.
  for (const uint64_t mode : {0x2ull, 0x100ull, 0x200ull, 0x400ull}) {
    GenSetMode(g, mode);
    setSpeed("0.0001");
    GenStart(g);
    EXPECT_TRUE(GenIsRunning(g));
    EXPECT_TRUE(GenIsBurstActive(g));
    EXPECT_EQ(GenGetStatus(g), 3u);
    // Stopping by hand must not report an end: the check after the fast run expects exactly one
    // event, so one queued here would show up there.
    GenStop(g);
    EXPECT_FALSE(GenIsRunning(g));
    EXPECT_FALSE(GenIsBurstActive(g));

    setSpeed("1000");
    GenStart(g);
    ASSERT_TRUE(signal.waitSet()) << mode;
    // Consumes the signal so that the next mode waits for its own event and not for this one.
    signal.take();
    EXPECT_EQ(drainEvents(g), (Events{{6, 0}})) << mode;
    EXPECT_FALSE(GenIsRunning(g));
    EXPECT_FALSE(GenIsBurstActive(g));
    EXPECT_EQ(GenGetStatus(g), 0u);
  }
}

// A burst whose generator was let go ends nothing later: the generator opened
// afterwards keeps its own burst, though the first one's time has passed.
TEST_F(GeneratorTest, ABurstLeftByCloseOrRemovalNeverEndsALaterOne) {
  // Two ways for a handle to disappear in the middle of a burst. Each leaves the device ready to
  // be opened again, which the loop does right after calling it.
  const std::vector<std::pair<const char*, std::function<void(QvHandle)>>> ways = {
      {"close", [](QvHandle h) { ObjClose(h); }},
      {"removal",
       [](QvHandle h) {
         // The device vanishes while its handle is open; the handle still has to be closed, and
         // the device plugged in again before the next open.
         ASSERT_EQ(SimCommand("unplug 20003"), 0);
         ObjClose(h);
         ASSERT_EQ(SimCommand("plug 20003"), 0);
       }},
  };
  // A second device that serves as a clock: the end of its burst tells when the first one's time
  // has passed, without a fixed sleep.
  const QvHandle witness = open(20002, 2);
  EventFd witnessed, signal;
  ObjSetEventEvent(witness, witnessed.fd());
  GenSetMode(witness, 0x2);
  for (const auto& [name, letGo] : ways) {
    setSpeed("100");
    GenSetMode(g, 0x2);
    // This burst is short enough to come due during the test; the handle is given up immediately
    // afterwards.
    GenStart(g);
    letGo(g);
    signal.take();  // the removal's event 1
    g = open(20003, 2);
    ASSERT_NE(g, 0u) << name;
    ObjSetEventEvent(g, signal.fd());
    GenSetMode(g, 0x2);
    // The speed at the start decides how long a burst lasts. This one has to stay active while the
    // witness, started later at speed 100, runs to its end.
    setSpeed("0.0001");
    GenStart(g);

    // Timed work runs in the order of its time: once the witness's burst,
    // started later with the same duration, has ended, the first one's time
    // is over too.
    setSpeed("100");
    GenStart(witness);
    ASSERT_TRUE(witnessed.waitSet()) << name;
    witnessed.take();
    EXPECT_EQ(drainEvents(witness), (Events{{6, 0}})) << name;
    // If the abandoned burst's end were applied to the device and not to its own handle, the new
    // burst would be cut short here, or an event 6 would arrive below.
    EXPECT_TRUE(GenIsBurstActive(g)) << name;
    EXPECT_EQ(signal.take(), 0u) << name;
    EXPECT_TRUE(drainEvents(g).empty()) << name;
  }
}

// Repeats the race between a burst's end and the loss of its handle many times, first with
// ObjClose and then with LibExit, and looks for signals that arrive too late.
TEST_F(GeneratorTest, NothingIsQueuedAfterObjCloseOrLibExit) {
  // The fixture's handle is given up first, since the bursts below open the same device
  // themselves.
  ObjClose(g);
  // The descriptors stay open until the end of the test, so a late signal would still be counted
  // on the one it belongs to.
  std::vector<std::unique_ptr<EventFd>> signals;
  auto burst = [&] {
    const QvHandle h = open(20003, 2);
    signals.push_back(std::make_unique<EventFd>());
    ObjSetEventEvent(h, signals.back()->fd());
    GenSetMode(h, 0x100);
    GenStart(h);
    return h;
  };
  for (int i = 0; i < 50; ++i) {
    ObjClose(burst());
    // Discards a signal from a burst that ended before the close, which is legitimate; from here
    // on the descriptor has to stay quiet.
    signals.back()->take();
  }
  for (int i = 0; i < 20; ++i) {
    burst();
    // The handle is deliberately still open, so shutting down the library has to deal with the
    // burst in progress.
    LibExit();
    signals.back()->take();
    LibInit();
    ASSERT_EQ(status(), 0);
    // The library has just been started again, so the speed is set explicitly before the next
    // burst.
    ASSERT_EQ(SimCommand("speed 1000"), 0);
  }
  // A burst started now ends after every earlier one would have.
  g = open(20003, 2);
  EventFd last;
  ObjSetEventEvent(g, last.fd());
  GenSetMode(g, 0x2);
  GenStart(g);
  ASSERT_TRUE(last.waitSet());
  // Waiting for the last burst gives every earlier one time to come due, so a count of 0 now means
  // that none of them signalled after its handle was gone.
  for (const auto& s : signals) EXPECT_EQ(s->take(), 0u);
}

// Takes control away from a running generator, checks that it can be read but not changed, and
// gives control back.
TEST_F(GeneratorTest, NotControllableRefusesSettersStartAndStopAndEventSevenTellsTheChanges) {
  EventFd signal;
  ObjSetEventEvent(g, signal.fd());
  // Started before control is lost, so that the refused GenStop has something it could wrongly
  // stop.
  GenStart(g);
  ASSERT_EQ(SimCommand("controllable 20003 0"), 0);
  // Event 7 carries the new state as its value: 0 when control is lost, 1 when it returns.
  EXPECT_EQ(drainEvents(g), (Events{{7, 0}}));
  EXPECT_FALSE(GenIsControllable(g));
  EXPECT_EQ(status(), 0);

  const uint16_t sample = 0;
  // Some of these calls would otherwise answer differently: width and burst count do not apply to
  // a sine in mode 1 and would give -2, and signal type 0 would be accepted. Getting -13
  // throughout shows that control is checked first.
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"GenSetDataRawEx", [&] { GenSetDataRawEx(g, &sample, 1, 32, 0); }},
      {"GenSetSignalType", [&] { GenSetSignalType(g, kSine); }},
      {"GenSetSignalType 0", [&] { GenSetSignalType(g, 0); }},
      {"GenSetAmplitudeAutoRanging", [&] { GenSetAmplitudeAutoRanging(g, true); }},
      {"GenSetAmplitudeRange", [&] { GenSetAmplitudeRange(g, 2.0); }},
      {"GenSetAmplitude", [&] { GenSetAmplitude(g, 1.0); }},
      {"GenSetFrequencyMode", [&] { GenSetFrequencyMode(g, 1); }},
      {"GenSetFrequency", [&] { GenSetFrequency(g, 1000.0); }},
      {"GenSetOffset", [&] { GenSetOffset(g, 0.0); }},
      {"GenSetPhase", [&] { GenSetPhase(g, 0.0); }},
      {"GenSetSymmetry", [&] { GenSetSymmetry(g, 0.5); }},
      {"GenSetWidth", [&] { GenSetWidth(g, 1e-4); }},
      {"GenSetLeadingEdgeTime", [&] { GenSetLeadingEdgeTime(g, 1e-8); }},
      {"GenSetTrailingEdgeTime", [&] { GenSetTrailingEdgeTime(g, 1e-8); }},
      {"GenSetMode", [&] { GenSetMode(g, 1); }},
      {"GenSetBurstCount", [&] { GenSetBurstCount(g, 1); }},
      {"GenSetBurstSampleCount", [&] { GenSetBurstSampleCount(g, 1); }},
      {"GenSetBurstSegmentCount", [&] { GenSetBurstSegmentCount(g, 1); }},
      {"GenSetOutputOn", [&] { GenSetOutputOn(g, true); }},
      {"GenSetOutputInvert", [&] { GenSetOutputInvert(g, true); }},
      {"GenStart", [&] { GenStart(g); }},
      {"GenStop", [&] { GenStop(g); }},
  };
  for (const auto& [name, call] : refused) {
    call();
    EXPECT_EQ(status(), -13) << name;
  }
  EXPECT_TRUE(GenIsRunning(g)) << "the refused stop left it running";
  EXPECT_EQ(GenGetMode(g), 1u);
  EXPECT_EQ(GenVerifyPhaseEx(g, 2.0, kSine), 1.0);
  EXPECT_EQ(status(), 0) << "verifiers and queries still answer";

  // Clears the signal of the first change, so that the nonzero count below must come from control
  // being returned.
  signal.take();
  ASSERT_EQ(SimCommand("controllable 20003 1"), 0);
  EXPECT_NE(signal.take(), 0u);
  EXPECT_EQ(drainEvents(g), (Events{{7, 1}}));
  EXPECT_TRUE(GenIsControllable(g));
  // The generator kept running throughout, and stopping it now succeeds without opening it again.
  GenStop(g);
  EXPECT_EQ(status(), 0);
  GenSetAmplitude(g, 3.0);
  EXPECT_EQ(status(), 0);
}

// These two predicates never fail on a mask: where other Ex functions answer -4, they return false
// with status 0.
TEST_F(GeneratorTest, HasPhaseAndHasEdgeTimeAnswerEveryMask) {
  struct Case {
    uint32_t mask;
    bool phase, edgeTime;
  };
  // The mask must be exactly one known type. Sine and pulse both have a phase, yet their
  // combination answers false.
  const std::vector<Case> cases = {
      {0, false, false},    {kSine, true, false},           {kTriangle, true, false},   {kSquare, true, false},
      {kDc, false, false},  {kNoise, false, false},         {kArbitrary, true, false},  {kPulse, true, true},
      {0x80, false, false}, {kSine | kPulse, false, false}, {0xFFFFFFFF, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GenHasPhaseEx(g, c.mask), c.phase) << c.mask;
    EXPECT_EQ(status(), 0) << c.mask;
    EXPECT_EQ(GenHasEdgeTimeEx(g, c.mask), c.edgeTime) << c.mask;
    EXPECT_EQ(status(), 0) << c.mask;
  }
}

// Queries limits for types given by mask, whatever type is in force, and checks that failing
// queries leave the caller's variables alone.
TEST_F(GeneratorTest, LimitQueriesPerSignalType) {
  struct Type {
    uint32_t mask;
    uint32_t frequencyModes;
    double maximumFrequency[2];  // frequency mode 1, 2; 0 where the type lacks it
  };
  // Arbitrary is the only type here with both frequency modes, 10e6 in mode 1 and 240e6 in mode 2;
  // noise has mode 2 alone.
  const std::vector<Type> types = {
      {kSine, 0x1, {40e6, 0}},   {kTriangle, 0x1, {10e6, 0}},      {kSquare, 0x1, {20e6, 0}}, {kDc, 0x0, {0, 0}},
      {kNoise, 0x2, {0, 240e6}}, {kArbitrary, 0x3, {10e6, 240e6}}, {kPulse, 0x1, {20e6, 0}},
  };
  for (const Type& t : types) {
    EXPECT_EQ(GenGetFrequencyModesEx(g, t.mask), t.frequencyModes);
    EXPECT_EQ(status(), 0);
    for (const uint32_t mode : {1u, 2u}) {
      // 7 is neither a minimum nor a maximum frequency, so it reveals whether a refused query
      // wrote anything.
      double minimum = 7, maximum = 7;
      GenGetFrequencyMinMaxEx(g, mode, t.mask, &minimum, &maximum);
      // mode - 1 turns the mode bits 1 and 2 into the indexes 0 and 1; this works for these two
      // bits only.
      if (t.maximumFrequency[mode - 1] != 0) {
        EXPECT_EQ(status(), 0);
        EXPECT_EQ(minimum, 1e-3);
        EXPECT_EQ(maximum, t.maximumFrequency[mode - 1]) << t.mask << " mode " << mode;
      } else {
        // DC has no frequency at all and answers -2. The other types do have one, so a mode they
        // lack is a wrong argument and answers -4.
        EXPECT_EQ(status(), t.mask == kDc ? -2 : -4) << t.mask << " mode " << mode;
        EXPECT_EQ(minimum, 7.0);
        EXPECT_EQ(maximum, 7.0);
      }
    }
    double minimum = 0, maximum = 0;
    // The offset limits are checked for every type in the table, DC included, and do not depend on
    // the type.
    GenGetOffsetMinMaxEx(g, t.mask, &minimum, &maximum);
    EXPECT_EQ(minimum, -12.0);
    EXPECT_EQ(maximum, 12.0);
  }

  struct Query {
    const char* name;
    // Gets the two outputs from the loop; each lambda fixes the type mask, and the null row
    // replaces one of the pointers.
    std::function<void(double*, double*)> call;
    double minimum, maximum;
    int32_t status;
  };
  const std::vector<Query> queries = {
      {"amplitude", [&](double* lo, double* hi) { GenGetAmplitudeMinMaxEx(g, kNoise, lo, hi); }, 0.0, 12.0, 0},
      {"amplitude DC", [&](double* lo, double* hi) { GenGetAmplitudeMinMaxEx(g, kDc, lo, hi); }, 0, 0, -2},
      {"phase", [&](double* lo, double* hi) { GenGetPhaseMinMaxEx(g, kArbitrary, lo, hi); }, 0.0, 1.0, 0},
      {"phase noise", [&](double* lo, double* hi) { GenGetPhaseMinMaxEx(g, kNoise, lo, hi); }, 0, 0, -2},
      {"symmetry", [&](double* lo, double* hi) { GenGetSymmetryMinMaxEx(g, kTriangle, lo, hi); }, 0.0, 1.0, 0},
      {"symmetry pulse", [&](double* lo, double* hi) { GenGetSymmetryMinMaxEx(g, kPulse, lo, hi); }, 0, 0, -2},
      {"data length",
       [&](double* lo, double* hi) {
         // The data length limits are 64-bit integers, so they go through local variables before
         // being compared as doubles.
         uint64_t low = 7, high = 7;
         GenGetDataLengthMinMaxEx(g, kArbitrary, &low, &high);
         *lo = static_cast<double>(low);
         *hi = static_cast<double>(high);
       },
       1, 65536, 0},
      {"data length sine",
       [&](double*, double*) {
         uint64_t low = 7, high = 7;
         GenGetDataLengthMinMaxEx(g, kSine, &low, &high);
         // 7 + 7 = 14 holds while both variables keep their starting values after the refusal.
         EXPECT_EQ(low + high, 14u) << "nothing written";
       },
       0, 0, -2},
      {"offset mask 0", [&](double* lo, double* hi) { GenGetOffsetMinMaxEx(g, 0, lo, hi); }, 0, 0, -4},
      {"offset two types", [&](double* lo, double* hi) { GenGetOffsetMinMaxEx(g, kSine | kDc, lo, hi); }, 0, 0, -4},
      {"amplitude 0x80", [&](double* lo, double* hi) { GenGetAmplitudeMinMaxEx(g, 0x80, lo, hi); }, 0, 0, -4},
      {"frequency two modes", [&](double* lo, double* hi) { GenGetFrequencyMinMaxEx(g, 3, kArbitrary, lo, hi); }, 0, 0,
       -4},
      {"null minimum", [&](double*, double* hi) { GenGetOffsetMinMaxEx(g, kSine, nullptr, hi); }, 0, 0, -4},
  };
  for (const Query& q : queries) {
    // Refused rows expect 0 and 0, which are these starting values, so they also check that
    // nothing was written.
    double minimum = 0, maximum = 0;
    q.call(&minimum, &maximum);
    EXPECT_EQ(status(), q.status) << q.name;
    EXPECT_EQ(minimum, q.minimum) << q.name;
    EXPECT_EQ(maximum, q.maximum) << q.name;
  }
  // 0x81 is the sine bit with an unknown one added: a single valid bit does not make the mask
  // acceptable.
  GenGetFrequencyModesEx(g, 0x81);
  EXPECT_EQ(status(), -4);
}

}  // namespace
}  // namespace simtest
