// The generator model itself, for the settings that no library call reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "simulator/GeneratorFunction.h"
#include "simulator/StatusError.h"

namespace {

using qvsim::GeneratorFunction;
using qvsim::StatusError;
using Settings = GeneratorFunction::Settings;
namespace signaltype = qvsim::signaltype;
namespace genmode = qvsim::genmode;

// Turns a refusal into a number that a test can compare: the status carried by the StatusError, or
// 0 when the call returns normally. Other exceptions pass through and fail the test.
int32_t statusOf(const std::function<void()>& call) {
  try {
    call();
    return 0;
  } catch (const StatusError& e) {
    return e.status();
  }
}

// Checked both on a fresh generator and after reset(), so the two states are held to the same
// values. A default changed in the model has to be changed here as well.
void expectDefaults(const Settings& s) {
  EXPECT_EQ(s.signalType, signaltype::kSine);
  EXPECT_EQ(s.frequencyMode, 1u);
  EXPECT_EQ(s.frequency, 1000.0);
  EXPECT_EQ(s.amplitude, 1.0);
  EXPECT_TRUE(s.autoRanging);
  EXPECT_EQ(s.amplitudeRange, 2.0);
  EXPECT_EQ(s.offset, 0.0);
  EXPECT_EQ(s.phase, 0.0);
  EXPECT_EQ(s.symmetry, 0.5);
  EXPECT_EQ(s.width, 1e-4);
  EXPECT_EQ(s.leadingEdgeTime, 1e-8);
  EXPECT_EQ(s.trailingEdgeTime, 1e-8);
  EXPECT_EQ(s.mode, genmode::kContinuous);
  EXPECT_EQ(s.burstCount, 1u);
  EXPECT_EQ(s.burstSampleCount, 1u);
  EXPECT_EQ(s.burstSegmentCount, 1u);
  EXPECT_FALSE(s.outputOn);
  EXPECT_FALSE(s.outputInvert);
  EXPECT_TRUE(s.data.empty());
}

TEST(GeneratorModelTest, ResetRestoresEveryDefaultAndStopsButKeepsTheControllableState) {
  GeneratorFunction g;
  expectDefaults(g.settings());

  // Each value set here differs from its default, so a field that reset() left alone would show up
  // in expectDefaults. The symmetry is left out because a pulse refuses it with -2.
  g.setSignalType(signaltype::kPulse);
  g.setFrequency(5e3);
  g.setAmplitudeRange(12.0);
  g.setAmplitude(7.0);
  g.setOffset(-1.0);
  g.setPhase(0.25);
  g.setWidth(1e-5);
  g.setLeadingEdgeTime(1e-6);
  g.setTrailingEdgeTime(2e-6);
  g.setMode(genmode::kBurstSampleCountAlt);
  g.setBurstSampleCount(100);
  g.setOutputOn(true);
  g.setOutputInvert(true);
  const uint16_t samples[] = {1, 2, 3};
  g.setData(samples, 3, qvsim::kGeneratorRawType, 0);
  bool cancelled = false;
  g.start();
  // Registered after start(), because a start calls off the burst end that is waiting. The
  // callback is what the model runs to cancel that end, so the flag shows that reset() did so.
  g.setBurstEnd([&] { cancelled = true; });
  // This comes last, since a generator that is not controllable refuses settings and start() with
  // -13. The reset() below still has to work in that state.
  g.setControllable(false);

  g.reset();
  expectDefaults(g.settings());
  EXPECT_FALSE(g.running());
  EXPECT_FALSE(g.burstActive());
  EXPECT_TRUE(cancelled) << "the burst end in waiting is called off";
  EXPECT_FALSE(g.controllable());
}

TEST(GeneratorModelTest, SettersStoreTheNearestValueWithinTheLimits) {
  struct Case {
    const char* name;
    uint32_t signalType;
    // The setter returns true when it had to move the value to a limit, and false when it stored
    // the value as given.
    std::function<bool(GeneratorFunction&)> set;
    std::function<double(const Settings&)> stored;
    double expected;
    bool adjusted;
  };
  // Limits depend on the type and on other settings. A frequency of 50e6 becomes 40e6 for a sine,
  // while a triangle stops at 10e6. The width may reach one period: at the default 1000 Hz that is
  // 1 / 1000 = 1e-3, so 1.0 is stored as 1e-3.
  const std::vector<Case> cases = {
      {"amplitude above", signaltype::kSine, [](auto& g) { return g.setAmplitude(13.0); },
       [](auto& s) { return s.amplitude; }, 12.0, true},
      {"amplitude below", signaltype::kNoise, [](auto& g) { return g.setAmplitude(-1.0); },
       [](auto& s) { return s.amplitude; }, 0.0, true},
      {"amplitude within", signaltype::kArbitrary, [](auto& g) { return g.setAmplitude(3.5); },
       [](auto& s) { return s.amplitude; }, 3.5, false},
      {"sine frequency", signaltype::kSine, [](auto& g) { return g.setFrequency(50e6); },
       [](auto& s) { return s.frequency; }, 40e6, true},
      {"triangle frequency", signaltype::kTriangle, [](auto& g) { return g.setFrequency(11e6); },
       [](auto& s) { return s.frequency; }, 10e6, true},
      {"frequency below", signaltype::kSquare, [](auto& g) { return g.setFrequency(0.0); },
       [](auto& s) { return s.frequency; }, 1e-3, true},
      {"offset", signaltype::kDc, [](auto& g) { return g.setOffset(-30.0); }, [](auto& s) { return s.offset; }, -12.0,
       true},
      {"phase", signaltype::kPulse, [](auto& g) { return g.setPhase(1.5); }, [](auto& s) { return s.phase; }, 1.0,
       true},
      {"symmetry", signaltype::kTriangle, [](auto& g) { return g.setSymmetry(-0.5); },
       [](auto& s) { return s.symmetry; }, 0.0, true},
      {"width up to a period", signaltype::kPulse, [](auto& g) { return g.setWidth(1.0); },
       [](auto& s) { return s.width; }, 1e-3, true},
      {"width below", signaltype::kPulse, [](auto& g) { return g.setWidth(0.0); }, [](auto& s) { return s.width; },
       1e-8, true},
      {"leading edge", signaltype::kPulse, [](auto& g) { return g.setLeadingEdgeTime(1.0); },
       [](auto& s) { return s.leadingEdgeTime; }, 1e-3, true},
      {"trailing edge", signaltype::kPulse, [](auto& g) { return g.setTrailingEdgeTime(5e-6); },
       [](auto& s) { return s.trailingEdgeTime; }, 5e-6, false},
  };
  for (const Case& c : cases) {
    // A fresh generator for each case keeps one case's settings from moving the limits of the
    // next. The type is set first, as it decides which settings exist and how far they go.
    GeneratorFunction g;
    g.setSignalType(c.signalType);
    EXPECT_EQ(c.set(g), c.adjusted) << c.name;
    EXPECT_EQ(c.stored(g.settings()), c.expected) << c.name;
  }
}

TEST(GeneratorModelTest, SettingsThatDependOnOthersFollowThem) {
  GeneratorFunction g;
  g.setFrequency(30e6);
  g.setSignalType(signaltype::kNoise);
  EXPECT_EQ(g.settings().frequencyMode, 2u) << "noise has only frequency mode 2";
  EXPECT_EQ(g.settings().frequency, 30e6);
  g.setFrequency(200e6);
  g.setSignalType(signaltype::kArbitrary);
  EXPECT_EQ(g.settings().frequencyMode, 2u) << "arbitrary has both: the mode stays";
  EXPECT_EQ(g.settings().frequency, 200e6);
  // Mode 1 allows an arbitrary signal only 10e6, so leaving mode 2 brings the stored 200e6 down to
  // that.
  g.setFrequencyMode(1);
  EXPECT_EQ(g.settings().frequency, 10e6);
  g.setSignalType(signaltype::kDc);
  EXPECT_EQ(g.settings().frequency, 10e6) << "no frequency for DC: kept as it was";

  g.setSignalType(signaltype::kPulse);
  g.setFrequency(1e3);
  g.setWidth(5e-4);
  // At 1e3 the period is 1e-3 and the width of 5e-4 fits. At 1e4 the period is 1e-4, so the stored
  // width is cut to 1e-4 although only the frequency was set.
  g.setFrequency(1e4);
  EXPECT_EQ(g.settings().width, 1e-4) << "a width of at most one period";

  // Auto ranging is still on, so an amplitude of 10.0 selects the range 12.0 by itself.
  g.setAmplitude(10.0);
  EXPECT_EQ(g.settings().amplitudeRange, 12.0);
  // The result is false because the range is taken as given; it says nothing of the amplitude,
  // which drops from 10.0 to 2.0 as a side effect.
  EXPECT_FALSE(g.setAmplitudeRange(2.0));
  EXPECT_EQ(g.settings().amplitude, 2.0) << "the amplitude within the range set";
  // The amplitude of 2.0 still fits the range of 2.0, so turning auto ranging on selects no larger
  // one.
  g.setAutoRanging(true);
  EXPECT_EQ(g.settings().amplitudeRange, 2.0);

  // Both modes use the same stored sample count but limit it differently. Changing to the second
  // mode fits the count to its limits: 65536 comes down to 32768, and 1 goes up to 2.
  g.setMode(genmode::kBurstSampleCount);
  g.setBurstSampleCount(65536);
  g.setMode(genmode::kBurstSampleCountAlt);
  EXPECT_EQ(g.settings().burstSampleCount, 32768u);
  g.setMode(genmode::kBurstSampleCount);
  g.setBurstSampleCount(1);
  g.setMode(genmode::kBurstSampleCountAlt);
  EXPECT_EQ(g.settings().burstSampleCount, 2u);
}

TEST(GeneratorModelTest, SampleDataAreCopiedFromWhereTheyStandAndClearedByCountZero) {
  GeneratorFunction g;
  // Samples at an odd address, as they stand inside a request.
  std::vector<unsigned char> bytes(1 + 2 * 3);
  const uint16_t samples[] = {0x0102, 0xFFFF, 0x8000};
  // Copied as bytes, since writing through a uint16_t pointer at an unaligned address is undefined
  // behaviour. The two bytes of 0x0102 differ, so reading them shifted or swapped would show.
  std::memcpy(bytes.data() + 1, samples, sizeof samples);
  g.setData(bytes.data() + 1, 3, qvsim::kGeneratorRawType, 0);
  EXPECT_EQ(g.settings().data, (std::vector<uint16_t>{0x0102, 0xFFFF, 0x8000}));

  // The refusals are, in order, another sample type, a last argument other than 0, one sample more
  // than the limit of 65536, and a null pointer with a count above 0. Exactly 65536 samples are
  // accepted further down, and so is null with count 0.
  for (const auto& refused : std::vector<std::function<void()>>{
           [&] { g.setData(samples, 3, 16, 0); },
           [&] { g.setData(samples, 3, qvsim::kGeneratorRawType, 1); },
           [&] { g.setData(samples, 65537, qvsim::kGeneratorRawType, 0); },
           [&] { g.setData(nullptr, 1, qvsim::kGeneratorRawType, 0); },
       }) {
    EXPECT_EQ(statusOf(refused), -4);
    EXPECT_EQ(g.settings().data.size(), 3u) << "a refusal keeps the data";
  }
  std::vector<uint16_t> full(65536, 7);
  g.setData(full.data(), full.size(), qvsim::kGeneratorRawType, 0);
  EXPECT_EQ(g.settings().data, full);
  g.setData(nullptr, 0, qvsim::kGeneratorRawType, 0);
  EXPECT_TRUE(g.settings().data.empty());
}

TEST(GeneratorModelTest, RefusedSettingsChangeNothing) {
  GeneratorFunction g;
  g.setSignalType(signaltype::kPulse);
  // A copy, not a reference: the settings are read again through a reference below, and two
  // references to one object could never differ.
  const Settings before = g.settings();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(statusOf([&] { g.setFrequency(nan); }), -4);
  EXPECT_EQ(statusOf([&] { g.setAmplitudeRange(nan); }), -4);
  EXPECT_EQ(statusOf([&] { g.setSignalType(0x3); }), -4);
  EXPECT_EQ(statusOf([&] { g.setFrequencyMode(2); }), -4);
  EXPECT_EQ(statusOf([&] { g.setMode(0x800); }), -4);
  // The status tells two refusals apart: -4 for a value that is not valid, such as NaN or a mode
  // the type lacks, and -2 for a setting that does not exist for the signal type or mode. A
  // symmetry of 0.5 is a valid value, but a pulse has no symmetry.
  EXPECT_EQ(statusOf([&] { g.setSymmetry(0.5); }), -2);
  EXPECT_EQ(statusOf([&] { g.setBurstCount(5); }), -2) << "no burst count in continuous mode";
  g.setControllable(false);
  EXPECT_EQ(statusOf([&] { g.setPhase(0.5); }), -13);
  EXPECT_EQ(statusOf([&] { g.start(); }), -13);
  EXPECT_FALSE(g.running());
  const Settings& after = g.settings();
  // Compares the bytes, so that even a change between values that compare equal, such as 0.0 and
  // -0.0, would be noticed.
  EXPECT_EQ(std::memcmp(&before.frequency, &after.frequency, sizeof(double)), 0);
  EXPECT_EQ(after.amplitudeRange, before.amplitudeRange);
  EXPECT_EQ(after.autoRanging, before.autoRanging);
  EXPECT_EQ(after.signalType, before.signalType);
  EXPECT_EQ(after.frequencyMode, before.frequencyMode);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.phase, before.phase);
}

TEST(GeneratorModelTest, OnlyTheLatestBurstEndsTheGenerator) {
  GeneratorFunction g;
  g.setMode(genmode::kBurstCount);
  int cancels = 0;
  // start() returns a number for the burst it begins, and finishBurst() ends the generator only
  // when given the number of the burst in progress. An end that arrives late with an older number
  // gets false and leaves the newer burst running.
  const uint64_t first = g.start();
  g.setBurstEnd([&] { ++cancels; });
  const uint64_t second = g.start();
  EXPECT_EQ(cancels, 1) << "a new start calls the waiting end off";
  EXPECT_NE(first, second);
  EXPECT_FALSE(g.finishBurst(first));
  EXPECT_TRUE(g.burstActive());
  EXPECT_TRUE(g.finishBurst(second));
  EXPECT_FALSE(g.running());
  EXPECT_FALSE(g.finishBurst(second)) << "finished once";

  const uint64_t third = g.start();
  g.release();
  EXPECT_FALSE(g.running());
  EXPECT_FALSE(g.finishBurst(third)) << "a released generator reports no burst end";
  g.reset();
  // reset() has put the mode back to continuous, so this start begins no burst. Its number
  // finishes nothing, and the generator runs on.
  EXPECT_FALSE(g.finishBurst(g.start())) << "continuous after reset: no burst";
  EXPECT_TRUE(g.running());
}

}  // namespace
