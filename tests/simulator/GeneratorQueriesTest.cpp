// The simulated generator's verifiers and limit queries: what each answers
// for a signal type, mode or mask, with the state in force left as it is.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/simulator/GeneratorFixture.h"

namespace simtest {
namespace {

// A verifier answers with the value moved to the nearest limit and status 0, or with 0 and an
// error status. The limits come from the arguments and not from the generator's settings, so the
// test first sets a state unlike most of what it asks about and afterwards checks that this state
// is still in force.
TEST_F(GeneratorTest, VerifiersKeepTheirLimitsAndChangeNothing) {
  struct Case {
    const char* name;
    // Some arguments are accepted but have no influence, and the cases named "unused" pin that
    // down. An amplitude of 11.0 with an offset of 11.0 passes unchanged, although their sum lies
    // above 12, and a NaN frequency does not disturb the segment count.
    std::function<double()> call;
    double expected;  // the answer when the status is 0
    // The status is -4 for an invalid argument, which includes a mask that does not name exactly
    // one known type, -2 where the type or mode lacks the setting, and -22 for an amplitude range
    // index that does not exist.
    int32_t status;
  };
  // Lengths and counts are uint64_t, but the table holds doubles. The largest value here is 65536,
  // which a double holds exactly, so nothing is lost by the conversion.
  const auto u = [](uint64_t v) { return static_cast<double>(v); };
  // Some answers are derived. Segments share a memory of 65536 samples: at 100 samples each, 65536
  // / 100 = 655.36 gives 655. Samples of 0 leave the upper limit of 1024, and 100000 samples, more
  // than the memory, still give 1, the smallest count. A width may last one period, but the
  // frequency is first held to the pulse's maximum: 1e9 counts as 20e6, so the width ends at 1.0 /
  // 20e6 = 5e-8. Amplitude range indexes 0 and 1 cut 5.0 to 0.2 and 2.0, while 2 lets it pass.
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
  // The square and the small range of 0.2 would show if a verifier used them: the first case asks
  // for 5.0 on a sine with kAuto and must get 5.0 back, not 0.2.
  GenSetSignalType(g, kSquare);
  GenSetAmplitudeRange(g, 0.2);
  for (const Case& c : cases) {
    // The result is stored before the status is read, since status() tells of the latest library
    // call and must follow this one directly.
    const double result = c.call();
    EXPECT_EQ(status(), c.status) << c.name;
    EXPECT_EQ(result, c.status == 0 ? c.expected : 0.0) << c.name;
  }
  // The state in force is untouched: square with range 0.2, no auto ranging.
  EXPECT_EQ(GenGetAmplitudeRange(g), 0.2);
  // With the range fixed at 0.2, an amplitude of 1.0 does not fit, and status 1 reports that it
  // was adjusted. Had a verifier turned auto ranging on, a larger range would have been selected
  // and the status would be 0.
  GenSetAmplitude(g, 1.0);
  EXPECT_EQ(status(), 1) << "still without auto ranging";
  // A symmetry is accepted only for a type that has one. If a verifier had left, say, the pulse or
  // arbitrary type behind, this would give -2.
  GenSetSymmetry(g, 0.5);
  EXPECT_EQ(status(), 0) << "still square";
}

// Unlike the verifiers, these two queries do not refuse a bad mask. For 0, an unknown bit or
// several types at once they answer false with status 0, so kSine | kPulse gives false even though
// each of the two has a phase.
TEST_F(GeneratorTest, HasPhaseAndHasEdgeTimeAnswerEveryMask) {
  struct Case {
    uint32_t mask;
    bool phase, edgeTime;
  };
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

// The first table goes through each signal type with both frequency modes; the second takes the
// remaining limits, mostly one accepted and one refused type for each query.
TEST_F(GeneratorTest, LimitQueriesPerSignalType) {
  struct Type {
    uint32_t mask;
    uint32_t frequencyModes;
    double maximumFrequency[2];  // frequency mode 1, 2; 0 where the type lacks it
  };
  const std::vector<Type> types = {
      {kSine, 0x1, {40e6, 0}},   {kTriangle, 0x1, {10e6, 0}},      {kSquare, 0x1, {20e6, 0}}, {kDc, 0x0, {0, 0}},
      {kNoise, 0x2, {0, 240e6}}, {kArbitrary, 0x3, {10e6, 240e6}}, {kPulse, 0x1, {20e6, 0}},
  };
  for (const Type& t : types) {
    // Each bit stands for one mode: 0x1 for mode 1, 0x2 for mode 2, and 0x3 for an arbitrary
    // signal, which has both. DC gives 0x0 with status 0, as having no mode is an answer here and
    // not an error.
    EXPECT_EQ(GenGetFrequencyModesEx(g, t.mask), t.frequencyModes);
    EXPECT_EQ(status(), 0);
    for (const uint32_t mode : {1u, 2u}) {
      // No limit in the table is 7, so finding 7 afterwards proves that a refused query wrote
      // nothing to either variable.
      double minimum = 7, maximum = 7;
      GenGetFrequencyMinMaxEx(g, mode, t.mask, &minimum, &maximum);
      if (t.maximumFrequency[mode - 1] != 0) {
        EXPECT_EQ(status(), 0);
        EXPECT_EQ(minimum, 1e-3);
        EXPECT_EQ(maximum, t.maximumFrequency[mode - 1]) << t.mask << " mode " << mode;
      } else {
        // DC has no frequency at all, hence -2. The other types have one but not in this mode,
        // which makes the mode an invalid argument, hence -4.
        EXPECT_EQ(status(), t.mask == kDc ? -2 : -4) << t.mask << " mode " << mode;
        EXPECT_EQ(minimum, 7.0);
        EXPECT_EQ(maximum, 7.0);
      }
    }
    double minimum = 0, maximum = 0;
    // The offset limits are the same for every type, DC and noise included.
    GenGetOffsetMinMaxEx(g, t.mask, &minimum, &maximum);
    EXPECT_EQ(minimum, -12.0);
    EXPECT_EQ(maximum, 12.0);
  }

  struct Query {
    const char* name;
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
         // This query writes uint64_t values, so it needs variables of its own; the results are
         // then passed on as doubles to fit the table.
         uint64_t low = 7, high = 7;
         GenGetDataLengthMinMaxEx(g, kArbitrary, &low, &high);
         *lo = static_cast<double>(low);
         *hi = static_cast<double>(high);
       },
       1, 65536, 0},
      {"data length sine",
       [&](double*, double*) {
         // The outer doubles stay at 0 whatever the query does, so the check that nothing was
         // written has to be made here, on the local variables.
         uint64_t low = 7, high = 7;
         GenGetDataLengthMinMaxEx(g, kSine, &low, &high);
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
    // Refused queries are expected to leave these zeros alone. With a null minimum, the maximum
    // must stay 0 as well; a query that filled in the valid pointer before refusing would leave
    // 12.0 there.
    double minimum = 0, maximum = 0;
    q.call(&minimum, &maximum);
    EXPECT_EQ(status(), q.status) << q.name;
    EXPECT_EQ(minimum, q.minimum) << q.name;
    EXPECT_EQ(maximum, q.maximum) << q.name;
  }
  // 0x81 is the sine's bit together with an unknown one. A known type in the mask does not make up
  // for the extra bit.
  GenGetFrequencyModesEx(g, 0x81);
  EXPECT_EQ(status(), -4);
}

}  // namespace
}  // namespace simtest
