// Gen: the generator.
#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

using Generator = GeneratorFunction;

// A call on the generator of a usable generator handle.
template <typename Body>
auto generatorCall(const char* function, QvHandle handle, Body&& body) noexcept {
  // usable is asked for a handle of type kGenerator, and the generator pointer is dereferenced on
  // the strength of that. The lock is held until body returns, so body may change the generator
  // but must not keep the reference beyond the call.
  return lockedCall(function,
                    [&] { return body(*Library::instance().usable(handle, kGenerator).instrument().generator()); });
}

// A numeric set function: status 1 when the generator kept another value than
// the one given.
template <typename Body>
void adjustingCall(const char* function, QvHandle handle, Body&& body) noexcept {
  // body returns true when the value was changed. The 1 has to be set in here, after apiCall has
  // put 0 and before it applies a pending non-negative failure: a "fail GenSetOffset 0" therefore
  // runs the setter and hides the 1.
  generatorCall(function, handle, [&](Generator& g) {
    if (body(g)) setLastStatus(status::kAdjusted);
  });
}

// A limit query: both outputs are written, or neither when the call fails.
template <typename T, typename Limits>
void limitsCall(const char* function, QvHandle handle, T* minimum, T* maximum, Limits&& limits) noexcept {
  generatorCall(function, handle, [&](Generator&) {
    if (minimum == nullptr || maximum == nullptr) throw StatusError(status::kInvalidValue);
    // Both values are worked out before either output is touched; if limits throws, the caller's
    // variables keep what they had.
    const auto [low, high] = limits();
    *minimum = low;
    *maximum = high;
  });
}

// Fixed properties, alike for every generator. Their getters still go through generatorCall, so
// that the handle is checked and a pending failure is answered.
constexpr uint32_t kConnectorType = 1;
constexpr double kImpedance = 50.0;
constexpr uint8_t kResolution = 14;
constexpr double kOutputValueMin = -12.0;
constexpr double kOutputValueMax = 12.0;
// GenStart gives every burst this time, whatever its count, frequency or data; it is the delay
// handed to schedule.
constexpr double kBurstSeconds = 0.1;
constexpr uint32_t kEventBurstEnded = 6;

}  // namespace

extern "C" {

// No argument is checked here. What setData refuses by throwing a StatusError ends as the last
// status, as in the other setters.
void GenSetDataRawEx(QvHandle handle, const void* samples, uint64_t count, uint32_t rawType, uint32_t flags) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setData(samples, count, rawType, flags); });
}

// A constant: it does not follow the rawType last given to GenSetDataRawEx.
uint32_t GenGetDataRawType(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return kGeneratorRawType; });
}

void GenSetSignalType(QvHandle handle, uint32_t signalType) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setSignalType(signalType); });
}

void GenSetAmplitudeAutoRanging(QvHandle handle, bool enabled) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setAutoRanging(enabled); });
}

uint32_t GenGetAmplitudeRanges(QvHandle handle, double* buffer, uint32_t count) {
  return generatorCall(__func__, handle,
                       [&](Generator&) { return copyArray(Generator::amplitudeRanges(), buffer, count); });
}

// On status 1 the range in use differs from the one asked for, and GenGetAmplitudeRange reads it
// back.
void GenSetAmplitudeRange(QvHandle handle, double range) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setAmplitudeRange(range); });
}

// Answered for every signal type: the range stays what it was for one
// without an amplitude.
double GenGetAmplitudeRange(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator& g) { return g.settings().amplitudeRange; });
}

void GenSetAmplitude(QvHandle handle, double amplitude) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setAmplitude(amplitude); });
}

void GenSetFrequencyMode(QvHandle handle, uint32_t frequencyMode) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setFrequencyMode(frequencyMode); });
}

void GenSetFrequency(QvHandle handle, double frequency) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setFrequency(frequency); });
}

void GenSetOffset(QvHandle handle, double offset) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setOffset(offset); });
}

void GenSetPhase(QvHandle handle, double phase) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setPhase(phase); });
}

void GenSetSymmetry(QvHandle handle, double symmetry) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setSymmetry(symmetry); });
}

void GenSetWidth(QvHandle handle, double width) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setWidth(width); });
}

void GenSetLeadingEdgeTime(QvHandle handle, double time) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setLeadingEdgeTime(time); });
}

void GenSetTrailingEdgeTime(QvHandle handle, double time) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setTrailingEdgeTime(time); });
}

// Answers for the signal type given, not for the one that is set, so a client can ask before it
// changes anything.
bool GenHasPhaseEx(QvHandle handle, uint32_t signalType) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::hasPhase(signalType); });
}

bool GenHasEdgeTimeEx(QvHandle handle, uint32_t signalType) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::hasEdgeTime(signalType); });
}

void GenSetMode(QvHandle handle, uint64_t mode) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setMode(mode); });
}

void GenSetBurstCount(QvHandle handle, uint64_t count) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setBurstCount(count); });
}

void GenSetBurstSampleCount(QvHandle handle, uint64_t count) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setBurstSampleCount(count); });
}

void GenSetBurstSegmentCount(QvHandle handle, uint64_t count) {
  adjustingCall(__func__, handle, [&](Generator& g) { return g.setBurstSegmentCount(count); });
}

// A burst ends by itself after its time; the generator's handles then get
// event 6. The end is called off when the generator halts before.
void GenStart(QvHandle handle) {
  // Written with lockedCall, because the schedule needs the handle's shared instrument pointer and
  // generatorCall passes on the generator alone.
  lockedCall(__func__, [&] {
    Library& library = Library::instance();
    DeviceHandle& h = library.usable(handle, kGenerator);
    Generator& g = *h.instrument().generator();
    // The number stands for this burst; 0 means that there is no end to schedule.
    const uint64_t burst = g.start();
    if (burst == 0) return;
    // The task outlives this call and may outlive the handle, so it holds the instrument by shared
    // pointer and captures neither h nor g.
    const uint64_t end = library.schedule(kBurstSeconds, [instrument = h.instrumentPointer(), burst](Library& l) {
      if (instrument->generator()->finishBurst(burst)) {
        l.queueEventOnHandles(*instrument, kGenerator, kEventBurstEnded, 0);
      }
    });
    // Set after schedule, because the id to cancel comes from there. library is captured by
    // reference and must still exist whenever the generator runs this.
    g.setBurstEnd([&library, end] { library.cancelScheduled(end); });
  });
}

void GenStop(QvHandle handle) {
  generatorCall(__func__, handle, [](Generator& g) { g.stop(); });
}

// A failed call answers false as well; the last status tells a stopped generator from a bad
// handle.
bool GenIsRunning(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator& g) { return g.running(); });
}

bool GenIsBurstActive(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator& g) { return g.burstActive(); });
}

bool GenIsControllable(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator& g) { return g.controllable(); });
}

uint64_t GenGetMode(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator& g) { return g.settings().mode; });
}

void GenSetOutputOn(QvHandle handle, bool on) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setOutputOn(on); });
}

void GenSetOutputInvert(QvHandle handle, bool invert) {
  generatorCall(__func__, handle, [&](Generator& g) { g.setOutputInvert(invert); });
}

uint32_t GenGetStatus(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator& g) { return g.status(); });
}

// The offset does not narrow the amplitude.
double GenVerifyAmplitudeEx(QvHandle handle, double amplitude, uint32_t signalType, uint32_t rangeIndex, double) {
  // Nothing is set: the verify functions of Generator are static and are given no generator, and
  // no status 1 is raised here, so a client compares the result with what it passed.
  return generatorCall(__func__, handle,
                       [&](Generator&) { return Generator::verifyAmplitude(amplitude, signalType, rangeIndex); });
}

// The data length and the width do not narrow the frequency.
double GenVerifyFrequencyEx2(QvHandle handle, double frequency, uint32_t frequencyMode, uint32_t signalType, uint64_t,
                             double) {
  // The frequency mode goes before the signal type: both are uint32_t, so a swap would compile
  // unnoticed.
  return generatorCall(__func__, handle,
                       [&](Generator&) { return Generator::verifyFrequency(frequency, frequencyMode, signalType); });
}

// The amplitude does not narrow the offset.
double GenVerifyOffsetEx(QvHandle handle, double offset, uint32_t signalType, double) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::verifyOffset(offset, signalType); });
}

double GenVerifyPhaseEx(QvHandle handle, double phase, uint32_t signalType) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::verifyPhase(phase, signalType); });
}

double GenVerifySymmetryEx(QvHandle handle, double symmetry, uint32_t signalType) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::verifySymmetry(symmetry, signalType); });
}

// Takes the length a client plans for, not that of the data already loaded.
uint64_t GenVerifyDataLengthEx(QvHandle handle, uint64_t dataLength, uint32_t signalType) {
  return generatorCall(__func__, handle,
                       [&](Generator&) { return Generator::verifyDataLength(dataLength, signalType); });
}

// The width is checked against the frequency given here, while GenVerifyFrequencyEx2 ignores the
// width; a client settles the frequency first and then the width.
double GenVerifyWidthEx(QvHandle handle, double width, uint32_t signalType, double frequency) {
  return generatorCall(__func__, handle,
                       [&](Generator&) { return Generator::verifyWidth(width, signalType, frequency); });
}

// The frequency mode and the frequency do not narrow the count.
uint64_t GenVerifyBurstSegmentCountEx(QvHandle handle, uint64_t count, uint64_t mode, uint32_t, uint32_t signalType,
                                      double, uint64_t dataLength) {
  return generatorCall(__func__, handle, [&](Generator&) {
    // The segments are judged by the mode, signal type and data length passed in, so these should
    // be the ones about to be set.
    return Generator::verifyBurstSegmentCount(count, mode, signalType, dataLength);
  });
}

// The further parameters do not narrow the edge times.
double GenVerifyLeadingEdgeTimeEx(QvHandle handle, double time, uint32_t signalType, double, double, double, double) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::verifyEdgeTime(time, signalType); });
}

// Shares verifyEdgeTime with the leading edge, so the same time and signal type are judged alike
// for both edges.
double GenVerifyTrailingEdgeTimeEx(QvHandle handle, double time, uint32_t signalType, double, double, double, double) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::verifyEdgeTime(time, signalType); });
}

uint32_t GenGetConnectorType(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return kConnectorType; });
}

// false is also the zero value of a failed call, so the result is the same either way and the last
// status alone shows a failure.
bool GenIsDifferential(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return false; });
}

double GenGetImpedance(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return kImpedance; });
}

uint8_t GenGetResolution(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return kResolution; });
}

uint64_t GenGetModesNative(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return Generator::kModesNative; });
}

void GenGetBurstCountMinMaxEx(QvHandle handle, uint64_t mode, uint64_t* minimum, uint64_t* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::burstCountLimits(mode); });
}

void GenGetBurstSampleCountMinMaxEx(QvHandle handle, uint64_t mode, uint64_t* minimum, uint64_t* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::burstSampleCountLimits(mode); });
}

// The same for every generator, whatever its current signal type.
uint32_t GenGetSignalTypes(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return Generator::kSignalTypes; });
}

// Here and in the limit queries below, the signal type comes from the caller, so the limits of a
// type can be read before it is set.
void GenGetAmplitudeMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::amplitudeLimits(signalType); });
}

void GenGetOffsetMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::offsetLimits(signalType); });
}

void GenGetPhaseMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::phaseLimits(signalType); });
}

void GenGetSymmetryMinMaxEx(QvHandle handle, uint32_t signalType, double* minimum, double* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::symmetryLimits(signalType); });
}

// Whole numbers of 64 bits instead of doubles: limitsCall takes its type from the two pointers, so
// both have to point to the same type.
void GenGetDataLengthMinMaxEx(QvHandle handle, uint32_t signalType, uint64_t* minimum, uint64_t* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::dataLengthLimits(signalType); });
}

uint32_t GenGetFrequencyModesEx(QvHandle handle, uint32_t signalType) {
  return generatorCall(__func__, handle, [&](Generator&) { return Generator::frequencyModes(signalType); });
}

void GenGetFrequencyMinMaxEx(QvHandle handle, uint32_t frequencyMode, uint32_t signalType, double* minimum,
                             double* maximum) {
  limitsCall(__func__, handle, minimum, maximum, [&] { return Generator::frequencyLimits(frequencyMode, signalType); });
}

// Fixed bounds of -12 and 12, which follow neither the amplitude nor the offset set.
double GenGetOutputValueMin(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return kOutputValueMin; });
}

double GenGetOutputValueMax(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return kOutputValueMax; });
}

// As success gives true, false comes from a failed call alone.
bool GenHasOutputInvert(QvHandle handle) {
  return generatorCall(__func__, handle, [](Generator&) { return true; });
}

}  // extern "C"
