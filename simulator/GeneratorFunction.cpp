/*
 * Holds the settings of a simulated signal generator, works out which values each signal type and
 * mode allows, and tracks whether it is running. Two constant tables describe the types and modes;
 * the static limit functions read them, and setters and verifiers clamp against the result. A
 * setter first asks for control, then stores the clamped value, and calls conform() when other
 * settings depend on it. start() numbers a burst, which ends either in halt(), running the
 * registered cancel callback, or in finishBurst(), dropping it.
 */
#include "simulator/GeneratorFunction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "simulator/StatusError.h"

namespace qvsim {

namespace {

using namespace signaltype;

template <typename T>
using Limits = GeneratorFunction::Limits<T>;

// The quantities a signal type has, besides the offset that every type has.
enum Quantity : uint32_t {
  kAmplitude = 0x01,  // amplitude, its ranges and auto ranging
  kFrequency = 0x02,  // frequency and frequency mode
  kPhase = 0x04,
  kSymmetry = 0x08,
  kPulseShape = 0x10,  // width and both edge times
  kDataLength = 0x20,
};

struct SignalTypeModel {
  uint32_t mask;
  uint32_t quantities;
  uint32_t frequencyModes;
  // A 0.0 marks a mode the type lacks and is never read, because frequencyLimits() checks
  // frequencyModes first.
  std::array<double, 2> maximumFrequency;  // frequency mode 1, frequency mode 2
};

constexpr uint32_t kWave = kAmplitude | kFrequency | kPhase | kSymmetry;
// The masks together make up kSignalTypes, 0x7F, so a new row needs its bit there too. kDc has no
// quantities, which leaves it the offset alone.
constexpr SignalTypeModel kSignalTypeModels[] = {
    {kSine, kWave, 0x1, {40e6, 0.0}},
    {kTriangle, kWave, 0x1, {10e6, 0.0}},
    {kSquare, kWave, 0x1, {20e6, 0.0}},
    {kDc, 0, 0x0, {0.0, 0.0}},
    {kNoise, kAmplitude | kFrequency, 0x2, {0.0, 240e6}},
    {kArbitrary, kAmplitude | kFrequency | kPhase | kDataLength, 0x3, {10e6, 240e6}},
    {kPulse, kAmplitude | kFrequency | kPhase | kPulseShape, 0x1, {20e6, 0.0}},
};

constexpr double kMinimumFrequency = 1e-3;
constexpr Limits<double> kAmplitudeLimits = {0.0, 12.0};
constexpr Limits<double> kOffsetLimits = {-12.0, 12.0};
constexpr Limits<double> kUnitLimits = {0.0, 1.0};  // phase and symmetry
constexpr Limits<double> kEdgeTimeLimits = {1e-8, 1e-3};
constexpr double kMinimumWidth = 1e-8;
constexpr Limits<uint64_t> kDataLengthLimits = {1, 65536};
constexpr std::array<double, 3> kAmplitudeRanges = {0.2, 2.0, 12.0};

// What a mode counts in its bursts.
enum class Burst { None, Count, SampleCount, SegmentCount };

struct ModeModel {
  uint64_t mask;
  Burst burst;
  Limits<uint64_t> limits;
};

// The masks together make up kModesNative, 0x703. The {0, 0} of continuous mode is never handed
// out, since burstLimits() is asked only for the three counting kinds.
constexpr ModeModel kModeModels[] = {
    {genmode::kContinuous, Burst::None, {0, 0}},
    {genmode::kBurstCount, Burst::Count, {1, 65535}},
    {genmode::kBurstSampleCount, Burst::SampleCount, {1, 65536}},
    {genmode::kBurstSampleCountAlt, Burst::SampleCount, {2, 32768}},
    {genmode::kBurstSegmentCount, Burst::SegmentCount, {1, 1024}},
};
constexpr uint64_t kMaximumSegmentCount = 1024;

// Compares the whole mask, so 0 and a mask of several bits find nothing, just like an unknown bit.
const SignalTypeModel* findSignalType(uint32_t mask) {
  for (const SignalTypeModel& model : kSignalTypeModels) {
    if (model.mask == mask) return &model;
  }
  return nullptr;
}

// The signal type of a mask of one supported bit (else -4).
const SignalTypeModel& signalTypeOf(uint32_t mask) {
  const SignalTypeModel* model = findSignalType(mask);
  if (model == nullptr) throw StatusError(status::kInvalidValue);
  return *model;
}

// As signalTypeOf, for a quantity the type must have (else -2).
const SignalTypeModel& signalTypeWith(uint32_t mask, uint32_t quantity) {
  const SignalTypeModel& model = signalTypeOf(mask);
  if ((model.quantities & quantity) == 0) throw StatusError(status::kNotSupported);
  return model;
}

// The mode of a mask of one native bit (else -4).
const ModeModel& modeOf(uint64_t mask) {
  for (const ModeModel& model : kModeModels) {
    if (model.mask == mask) return model;
  }
  throw StatusError(status::kInvalidValue);
}

Limits<uint64_t> burstLimits(uint64_t mode, Burst burst) {
  const ModeModel& model = modeOf(mode);
  if (model.burst != burst) throw StatusError(status::kNotSupported);
  return model.limits;
}

double finite(double value) {
  // std::clamp would let a NaN through, because its comparisons with both limits come out false.
  if (!std::isfinite(value)) throw StatusError(status::kInvalidValue);
  return value;
}

// The nearest value within the limits; a value that is not finite is refused.
double within(double value, Limits<double> limits) { return std::clamp(finite(value), limits.first, limits.second); }

uint64_t within(uint64_t value, Limits<uint64_t> limits) { return std::clamp(value, limits.first, limits.second); }

// Stores the nearest value within the limits; true when it is not `value`.
template <typename T>
bool keep(T& field, T value, Limits<T> limits) {
  // within() throws before the assignment, so a refused value leaves the old setting in place. An
  // offset of 50.0 is stored as 12.0 and answers true.
  field = within(value, limits);
  return field != value;
}

// Pulse widths at a frequency (not above 0 or not finite: -4), taken within
// the pulse's frequency limits: up to one period.
Limits<double> widthLimits(double frequency) {
  // Tested before the clamp, which would otherwise lift 0 or a negative frequency to the minimum
  // and accept it.
  if (!(finite(frequency) > 0.0)) throw StatusError(status::kInvalidValue);
  // Capping at 20e6 keeps the period at 5e-8 or more, so the upper limit stays above
  // kMinimumWidth, as std::clamp requires.
  const double f = within(frequency, GeneratorFunction::frequencyLimits(0x1, kPulse));
  return {kMinimumWidth, 1.0 / f};
}

// The smallest amplitude range not below `value`, else the largest.
double rangeFor(double value) {
  // Relies on the ranges ascending: 2.0 gives 2.0, 2.5 gives 12.0, and 20.0 matches none and also
  // ends at 12.0.
  for (double range : kAmplitudeRanges) {
    if (range >= value) return range;
  }
  return kAmplitudeRanges.back();
}

}  // namespace

std::span<const double> GeneratorFunction::amplitudeRanges() { return kAmplitudeRanges; }

// Control and the burst counter survive, so a burst number handed out before the reset cannot
// match a later burst.
void GeneratorFunction::reset() {
  halt();
  settings_ = Settings();
}

// Comes first in the setters, start() and stop(), so -13 takes precedence over the error for a bad
// value.
void GeneratorFunction::requireControl() const {
  if (!controllable_) throw StatusError(status::kNotControllable);
}

// The order matters: the type decides the frequency mode, the mode bounds the frequency, and the
// frequency bounds the width. Going from sine at 40e6 to pulse cuts the frequency to 20e6 and then
// the width to at most 5e-8. The old values are not remembered, so going back to sine leaves 20e6.
void GeneratorFunction::conform() {
  Settings& s = settings_;
  const SignalTypeModel& type = signalTypeOf(s.signalType);
  if (type.quantities & kFrequency) {
    // A type without the frequency mode in force takes its first one.
    if ((s.frequencyMode & type.frequencyModes) == 0) s.frequencyMode = std::bit_floor(type.frequencyModes);
    s.frequency = within(s.frequency, frequencyLimits(s.frequencyMode, s.signalType));
  }
  if (type.quantities & kPulseShape) s.width = within(s.width, widthLimits(s.frequency));
  // With auto ranging the range follows the amplitude; without it the amplitude gives way. An
  // amplitude of 3.0 selects range 12.0 in the first case and is cut to 2.0 under a fixed range of
  // 2.0 in the second.
  if (s.autoRanging) {
    s.amplitudeRange = rangeFor(s.amplitude);
  } else {
    s.amplitude = std::min(s.amplitude, s.amplitudeRange);
  }
  const ModeModel& mode = modeOf(s.mode);
  // Only the sample count is shared by two modes with different limits: 65536 kept under 0x100
  // becomes 32768 under 0x200, and 1 becomes 2.
  if (mode.burst == Burst::SampleCount) s.burstSampleCount = within(s.burstSampleCount, mode.limits);
}

// ---- setters ----

void GeneratorFunction::setSignalType(uint32_t mask) {
  requireControl();
  if (mask == 0) return;
  settings_.signalType = signalTypeOf(mask).mask;
  conform();
}

void GeneratorFunction::setFrequencyMode(uint32_t mask) {
  requireControl();
  // Stands before the shortcut for mask 0, so a type without a frequency gives -2 even when
  // nothing would change.
  signalTypeWith(settings_.signalType, kFrequency);
  if (mask == 0) return;
  // Called only for its check; conform() applies the limits. Arbitrary data at 200e6 in mode 0x2
  // drops to 10e6 in mode 0x1.
  frequencyLimits(mask, settings_.signalType);
  settings_.frequencyMode = mask;
  conform();
}

bool GeneratorFunction::setFrequency(double frequency) {
  requireControl();
  const bool adjusted =
      keep(settings_.frequency, frequency, frequencyLimits(settings_.frequencyMode, settings_.signalType));
  // The frequency is within its limits by now; this is for the pulse width, and a width cut here
  // does not show in the answer.
  conform();
  return adjusted;
}

bool GeneratorFunction::setAmplitude(double amplitude) {
  requireControl();
  Limits<double> limits = amplitudeLimits(settings_.signalType);
  // Capped here rather than left to conform(), so that the answer reports the cut.
  if (!settings_.autoRanging) limits.second = settings_.amplitudeRange;
  const bool adjusted = keep(settings_.amplitude, amplitude, limits);
  conform();
  return adjusted;
}

void GeneratorFunction::setAutoRanging(bool enabled) {
  requireControl();
  amplitudeLimits(settings_.signalType);
  settings_.autoRanging = enabled;
  conform();
}

bool GeneratorFunction::setAmplitudeRange(double range) {
  requireControl();
  amplitudeLimits(settings_.signalType);
  // Without finite(), a NaN would match no range and select the largest. A throw here also leaves
  // auto ranging as it was.
  settings_.amplitudeRange = rangeFor(finite(range));
  settings_.autoRanging = false;
  conform();
  // Concerns the range alone: 1.0 selects 2.0 and answers true, while an amplitude lowered by
  // conform() is not reported.
  return settings_.amplitudeRange != range;
}

bool GeneratorFunction::setOffset(double offset) {
  requireControl();
  // No conform() is needed, as no other setting is limited by the offset; the same goes for phase,
  // symmetry and edge times.
  return keep(settings_.offset, offset, offsetLimits(settings_.signalType));
}

bool GeneratorFunction::setPhase(double phase) {
  requireControl();
  return keep(settings_.phase, phase, phaseLimits(settings_.signalType));
}

bool GeneratorFunction::setSymmetry(double symmetry) {
  requireControl();
  return keep(settings_.symmetry, symmetry, symmetryLimits(settings_.signalType));
}

bool GeneratorFunction::setWidth(double width) {
  requireControl();
  // widthLimits() treats any frequency as a pulse's, so the signal type has to be checked here.
  signalTypeWith(settings_.signalType, kPulseShape);
  return keep(settings_.width, width, widthLimits(settings_.frequency));
}

bool GeneratorFunction::setLeadingEdgeTime(double time) {
  requireControl();
  signalTypeWith(settings_.signalType, kPulseShape);
  return keep(settings_.leadingEdgeTime, time, kEdgeTimeLimits);
}

bool GeneratorFunction::setTrailingEdgeTime(double time) {
  requireControl();
  signalTypeWith(settings_.signalType, kPulseShape);
  return keep(settings_.trailingEdgeTime, time, kEdgeTimeLimits);
}

void GeneratorFunction::setMode(uint64_t mask) {
  requireControl();
  if (mask == 0) return;
  settings_.mode = modeOf(mask).mask;
  conform();
}

// The matching burst mode must be in force first, else burstLimits() throws -2.
bool GeneratorFunction::setBurstCount(uint64_t count) {
  requireControl();
  return keep(settings_.burstCount, count, burstLimits(settings_.mode, Burst::Count));
}

bool GeneratorFunction::setBurstSampleCount(uint64_t count) {
  requireControl();
  return keep(settings_.burstSampleCount, count, burstLimits(settings_.mode, Burst::SampleCount));
}

bool GeneratorFunction::setBurstSegmentCount(uint64_t count) {
  requireControl();
  return keep(settings_.burstSegmentCount, count, burstLimits(settings_.mode, Burst::SegmentCount));
}

void GeneratorFunction::setData(const void* samples, uint64_t count, uint32_t rawType, uint32_t flags) {
  requireControl();
  // The count is capped before the buffer is allocated. The signal type is not consulted, so
  // samples can be loaded before arbitrary is selected.
  if (rawType != kGeneratorRawType || flags != 0 || count > kDataLengthLimits.second ||
      (count > 0 && samples == nullptr)) {
    throw StatusError(status::kInvalidValue);
  }
  // The samples stand wherever the caller has them, aligned or not.
  std::vector<uint16_t> data(count);
  // memcpy must not get a null pointer even for zero bytes, and samples may be null when the count
  // is 0.
  if (count > 0) std::memcpy(data.data(), samples, count * sizeof(uint16_t));
  settings_.data = std::move(data);
}

void GeneratorFunction::setOutputOn(bool on) {
  requireControl();
  settings_.outputOn = on;
}

void GeneratorFunction::setOutputInvert(bool invert) {
  requireControl();
  settings_.outputInvert = invert;
}

// ---- running ----

uint64_t GeneratorFunction::start() {
  requireControl();
  halt();  // a burst in progress starts over
  running_ = true;
  if (settings_.mode == genmode::kContinuous) return 0;
  burstActive_ = true;
  // Incremented first, so 0 stays free for continuous mode. setBurstEnd() has to follow start(),
  // because the halt() above would run and drop a callback set earlier.
  return ++burst_;
}

void GeneratorFunction::stop() {
  requireControl();
  halt();
}

// Asks for no control, so reset() and release() work while the generator is not controllable.
void GeneratorFunction::halt() {
  running_ = false;
  burstActive_ = false;
  if (cancelBurstEnd_) {
    // Taken out of the member before it runs, so a nested halt() cannot run it twice. The flags
    // are already down, so finishBurst() called from it answers false.
    const std::function<void()> cancel = std::move(cancelBurstEnd_);
    cancelBurstEnd_ = nullptr;
    cancel();
  }
}

bool GeneratorFunction::finishBurst(uint64_t burst) {
  // The number turns away a late end: once burst 1 has been restarted as burst 2, finishBurst(1)
  // answers false and burst 2 goes on.
  if (!burstActive_ || burst != burst_) return false;
  cancelBurstEnd_ = nullptr;
  running_ = false;
  burstActive_ = false;
  return true;
}

// ---- limits ----

bool GeneratorFunction::hasPhase(uint32_t signalType) {
  // An unsupported mask answers false here instead of throwing as the limit functions do.
  const SignalTypeModel* model = findSignalType(signalType);
  return model != nullptr && (model->quantities & kPhase) != 0;
}

bool GeneratorFunction::hasEdgeTime(uint32_t signalType) {
  const SignalTypeModel* model = findSignalType(signalType);
  return model != nullptr && (model->quantities & kPulseShape) != 0;
}

uint32_t GeneratorFunction::frequencyModes(uint32_t signalType) { return signalTypeOf(signalType).frequencyModes; }

Limits<double> GeneratorFunction::amplitudeLimits(uint32_t signalType) {
  signalTypeWith(signalType, kAmplitude);
  return kAmplitudeLimits;
}

Limits<double> GeneratorFunction::offsetLimits(uint32_t signalType) {
  signalTypeOf(signalType);
  return kOffsetLimits;
}

Limits<double> GeneratorFunction::phaseLimits(uint32_t signalType) {
  signalTypeWith(signalType, kPhase);
  return kUnitLimits;
}

Limits<double> GeneratorFunction::symmetryLimits(uint32_t signalType) {
  signalTypeWith(signalType, kSymmetry);
  return kUnitLimits;
}

Limits<uint64_t> GeneratorFunction::dataLengthLimits(uint32_t signalType) {
  signalTypeWith(signalType, kDataLength);
  return kDataLengthLimits;
}

// A frequency mode is one of the type's (else -4).
Limits<double> GeneratorFunction::frequencyLimits(uint32_t frequencyMode, uint32_t signalType) {
  const SignalTypeModel& model = signalTypeWith(signalType, kFrequency);
  // The single-bit test matters for arbitrary, whose 0x3 would otherwise let a mask of both modes
  // pass.
  if (std::popcount(frequencyMode) != 1 || (frequencyMode & model.frequencyModes) == 0) {
    throw StatusError(status::kInvalidValue);
  }
  return {kMinimumFrequency, model.maximumFrequency[frequencyMode == 0x1 ? 0 : 1]};
}

Limits<uint64_t> GeneratorFunction::burstCountLimits(uint64_t mode) { return burstLimits(mode, Burst::Count); }

Limits<uint64_t> GeneratorFunction::burstSampleCountLimits(uint64_t mode) {
  return burstLimits(mode, Burst::SampleCount);
}

// ---- verifiers ----

double GeneratorFunction::verifyAmplitude(double amplitude, uint32_t signalType, uint32_t rangeIndex) {
  Limits<double> limits = amplitudeLimits(signalType);
  // Index 0 caps the amplitude at 0.2, while kAutoRangeIndex leaves the full 12.0.
  if (rangeIndex != kAutoRangeIndex) {
    if (rangeIndex >= kAmplitudeRanges.size()) throw StatusError(status::kInvalidIndex);
    limits.second = kAmplitudeRanges[rangeIndex];
  }
  return within(amplitude, limits);
}

double GeneratorFunction::verifyFrequency(double frequency, uint32_t frequencyMode, uint32_t signalType) {
  return within(frequency, frequencyLimits(frequencyMode, signalType));
}

double GeneratorFunction::verifyOffset(double offset, uint32_t signalType) {
  return within(offset, offsetLimits(signalType));
}

double GeneratorFunction::verifyPhase(double phase, uint32_t signalType) {
  return within(phase, phaseLimits(signalType));
}

double GeneratorFunction::verifySymmetry(double symmetry, uint32_t signalType) {
  return within(symmetry, symmetryLimits(signalType));
}

uint64_t GeneratorFunction::verifyDataLength(uint64_t length, uint32_t signalType) {
  return within(length, dataLengthLimits(signalType));
}

double GeneratorFunction::verifyWidth(double width, uint32_t signalType, double frequency) {
  signalTypeWith(signalType, kPulseShape);
  return within(width, widthLimits(frequency));
}

// Segments of arbitrary data in burst segment count mode: as many as fit the
// sample memory with the data length given, at least 1.
uint64_t GeneratorFunction::verifyBurstSegmentCount(uint64_t count, uint64_t mode, uint32_t signalType,
                                                    uint64_t dataLength) {
  const ModeModel& modeModel = modeOf(mode);
  const SignalTypeModel& typeModel = signalTypeOf(signalType);
  if (modeModel.burst != Burst::SegmentCount || typeModel.mask != kArbitrary) {
    throw StatusError(status::kNotSupported);
  }
  // A length of 0 counts as 1 to avoid dividing by zero. A length of 1000 fits 65 segments; 32
  // fits 2048, lowered to 1024 below; 100000 fits 0, raised to 1.
  const uint64_t fitting = kDataLengthLimits.second / std::max<uint64_t>(1, dataLength);
  return within(count, {1, std::clamp<uint64_t>(fitting, 1, kMaximumSegmentCount)});
}

double GeneratorFunction::verifyEdgeTime(double time, uint32_t signalType) {
  signalTypeWith(signalType, kPulseShape);
  return within(time, kEdgeTimeLimits);
}

}  // namespace qvsim
