#ifndef ZOLMA_SIMULATOR_GENERATORFUNCTION_H
#define ZOLMA_SIMULATOR_GENERATORFUNCTION_H

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "simulator/InstrumentDescription.h"
#include "simulator/InstrumentFunction.h"

namespace qvsim {

// Signal type masks of the generator.
namespace signaltype {
constexpr uint32_t kSine = 0x01;
constexpr uint32_t kTriangle = 0x02;
constexpr uint32_t kSquare = 0x04;
constexpr uint32_t kDc = 0x08;
constexpr uint32_t kNoise = 0x10;
constexpr uint32_t kArbitrary = 0x20;
constexpr uint32_t kPulse = 0x40;
}  // namespace signaltype

// Generator mode masks: continuous output, or a burst of one of four kinds.
namespace genmode {
constexpr uint64_t kContinuous = 0x1;
constexpr uint64_t kBurstCount = 0x2;
constexpr uint64_t kBurstSampleCount = 0x100;
constexpr uint64_t kBurstSampleCountAlt = 0x200;  // the same with limits of its own
constexpr uint64_t kBurstSegmentCount = 0x400;
}  // namespace genmode

// The raw sample type the generator takes (unsigned 16 bits).
constexpr uint32_t kGeneratorRawType = 32;

// The generator of an instrument (model G1): its settings, their limits, the
// verifiers and the running state. Settings are kept within their limits: a
// setter answers whether it had to change the value it was given. Errors are
// thrown as StatusError: -4 for a mask of no single supported bit or a value
// that is not finite, -2 for a quantity that does not apply to the signal type
// or mode, -13 for a setter while the generator is not controllable.
class GeneratorFunction : public InstrumentFunction {
 public:
  template <typename T>
  using Limits = std::pair<T, T>;  // minimum, maximum

  struct Settings {
    uint32_t signalType = signaltype::kSine;
    uint32_t frequencyMode = 1;
    double frequency = 1000.0;
    double amplitude = 1.0;
    bool autoRanging = true;
    double amplitudeRange = 2.0;
    double offset = 0.0;
    double phase = 0.0;
    double symmetry = 0.5;
    double width = 1e-4;
    double leadingEdgeTime = 1e-8;
    double trailingEdgeTime = 1e-8;
    uint64_t mode = genmode::kContinuous;
    uint64_t burstCount = 1;
    uint64_t burstSampleCount = 1;
    uint64_t burstSegmentCount = 1;
    bool outputOn = false;
    bool outputInvert = false;
    std::vector<uint16_t> data;
  };

  GeneratorFunction() : InstrumentFunction(kGenerator) {}

  void reset() override;
  void release() override { halt(); }

  const Settings& settings() const { return settings_; }

  // Whether the generator takes settings; another program can take control of
  // it (the "controllable" command). Not a setting: opening keeps it.
  bool controllable() const { return controllable_; }
  void setControllable(bool controllable) { controllable_ = controllable; }

  // ---- capabilities ----
  static constexpr uint32_t kSignalTypes = 0x7F;
  static constexpr uint64_t kModesNative = 0x703;
  static std::span<const double> amplitudeRanges();

  // ---- setters (mask 0 changes nothing) ----
  void setSignalType(uint32_t mask);
  void setFrequencyMode(uint32_t mask);
  bool setFrequency(double frequency);
  bool setAmplitude(double amplitude);
  void setAutoRanging(bool enabled);
  bool setAmplitudeRange(double range);
  bool setOffset(double offset);
  bool setPhase(double phase);
  bool setSymmetry(double symmetry);
  bool setWidth(double width);
  bool setLeadingEdgeTime(double time);
  bool setTrailingEdgeTime(double time);
  void setMode(uint64_t mask);
  bool setBurstCount(uint64_t count);
  bool setBurstSampleCount(uint64_t count);
  bool setBurstSegmentCount(uint64_t count);
  // Raw unsigned 16-bit samples, copied; a count of 0 clears them.
  void setData(const void* samples, uint64_t count, uint32_t rawType, uint32_t flags);
  void setOutputOn(bool on);
  void setOutputInvert(bool invert);

  // ---- running ----
  // Starts (also when running). A mode other than continuous starts a burst:
  // the answer then numbers it for finishBurst, else it is 0.
  uint64_t start();
  void stop();
  // Who ends a burst in progress: `cancel` is run when the generator halts
  // before the burst has finished by itself.
  void setBurstEnd(std::function<void()> cancel) { cancelBurstEnd_ = std::move(cancel); }
  // Burst `burst` has had its time: true when it was still in progress and
  // the generator has stopped now.
  bool finishBurst(uint64_t burst);
  bool running() const { return running_; }
  bool burstActive() const { return burstActive_; }
  // Bit 0 running, bit 1 burst active.
  uint32_t status() const { return (running_ ? 0x1 : 0x0) | (burstActive_ ? 0x2 : 0x0); }

  // ---- limits and capabilities per signal type or mode ----
  static bool hasPhase(uint32_t signalType);
  static bool hasEdgeTime(uint32_t signalType);
  static uint32_t frequencyModes(uint32_t signalType);
  static Limits<double> amplitudeLimits(uint32_t signalType);
  static Limits<double> offsetLimits(uint32_t signalType);
  static Limits<double> phaseLimits(uint32_t signalType);
  static Limits<double> symmetryLimits(uint32_t signalType);
  static Limits<uint64_t> dataLengthLimits(uint32_t signalType);
  static Limits<double> frequencyLimits(uint32_t frequencyMode, uint32_t signalType);
  static Limits<uint64_t> burstCountLimits(uint64_t mode);
  static Limits<uint64_t> burstSampleCountLimits(uint64_t mode);

  // ---- verifiers: the value a setter would keep under the given conditions ----
  static constexpr uint32_t kAutoRangeIndex = 0xFFFFFFFF;
  static double verifyAmplitude(double amplitude, uint32_t signalType, uint32_t rangeIndex);
  static double verifyFrequency(double frequency, uint32_t frequencyMode, uint32_t signalType);
  static double verifyOffset(double offset, uint32_t signalType);
  static double verifyPhase(double phase, uint32_t signalType);
  static double verifySymmetry(double symmetry, uint32_t signalType);
  static uint64_t verifyDataLength(uint64_t length, uint32_t signalType);
  static double verifyWidth(double width, uint32_t signalType, double frequency);
  static uint64_t verifyBurstSegmentCount(uint64_t count, uint64_t mode, uint32_t signalType, uint64_t dataLength);
  static double verifyEdgeTime(double time, uint32_t signalType);

 private:
  void requireControl() const;
  // Brings the settings that depend on others back within their limits.
  void conform();
  // Stops without asking for control: a burst in progress ends unreported.
  void halt();

  Settings settings_;
  bool controllable_ = true;
  bool running_ = false;
  bool burstActive_ = false;
  uint64_t burst_ = 0;  // the latest burst's number; never reused
  std::function<void()> cancelBurstEnd_;
};

}  // namespace qvsim

#endif
