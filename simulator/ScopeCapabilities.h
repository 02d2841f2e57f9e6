#ifndef ZOLMA_SIMULATOR_SCOPECAPABILITIES_H
#define ZOLMA_SIMULATOR_SCOPECAPABILITIES_H

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "simulator/InstrumentDescription.h"

namespace qvsim {

// Measure mode masks.
constexpr uint32_t kStreamMode = 1;
constexpr uint32_t kBlockMode = 2;

// What the channel trigger of one kind has.
struct TriggerKindItems {
  uint32_t levels;
  uint32_t hysteresises;
  uint32_t conditions;  // mask
};

// What an oscilloscope model can do, and the rules that turn a requested
// value into the nearest one it supports. Every channel of a model is alike
// but for whether it has a trigger.
struct ScopeCapabilities {
  std::vector<bool> channelTriggers;  // one entry per channel
  double maximumDataRate;
  uint32_t measureModes;
  std::vector<uint8_t> resolutions;
  std::vector<uint8_t> enhancedResolutions;
  uint32_t clockSources;
  std::vector<double> clockSourceFrequencies;  // of clock source 1
  uint32_t clockOutputs;
  std::vector<double> clockOutputFrequencies;  // of clock output 4
  uint32_t blockSegmentCountMax;
  uint64_t blockHoldOffCountMax;  // 0: no hold-off
  bool hasTriggerDelay;
  uint64_t couplings;
  std::vector<std::pair<uint64_t, std::vector<double>>> ranges;  // per coupling
  std::vector<double> bandwidths;
  double impedance;
  uint32_t connectorType;
  bool differential;
  bool connectionTest;
  bool safeGround;
  uint64_t triggerKinds;  // in block mode; none in stream mode

  static const ScopeCapabilities& of(ScopeModel model);

  // A measure mode mask of one bit this model has (else -4).
  void requireMode(uint32_t mode) const;
  // Whether `mode` is one of the two measure modes, had by this model or not
  // (capability queries answer for both); -4 for any other mask.
  static bool isBlock(uint32_t mode);

  uint8_t nearestResolution(uint8_t resolution) const;
  // The highest sample frequency with `channels` channels enabled (at least 1).
  double sampleFrequencyLimit(uint32_t mode, uint8_t resolution, unsigned channels) const;
  // The supported sample frequency for `requested`: the limit divided by a
  // whole number, the nearest one or, with `notAbove`, the highest one not
  // above the request.
  double sampleFrequency(double requested, uint32_t mode, uint8_t resolution, unsigned channels,
                         bool notAbove = false) const;
  static uint64_t recordLengthMax(uint32_t mode, uint8_t resolution);
  uint32_t segmentCountMax(uint32_t mode) const;
  static uint32_t segmentCountMax(uint32_t modeMax, uint64_t recordLength);
  bool hasTriggerHoldOff(uint32_t mode) const { return mode == kBlockMode && blockHoldOffCountMax != 0; }

  // The ranges of a coupling: empty for one the channels lack.
  std::span<const double> rangesOf(uint64_t coupling) const;
  // The smallest range of `coupling` that holds `value`, else the largest.
  double range(uint64_t coupling, double value) const;

  // The items of a trigger kind of this model (all zero for another kind).
  TriggerKindItems triggerItems(uint64_t kind) const;
  // How many times a trigger of `kind` with `condition` has.
  static uint32_t triggerTimeCount(uint64_t kind, uint32_t condition);
};

// Whether `mask` is one bit of `capabilities`.
bool isOneBitOf(uint64_t mask, uint64_t capabilities);
// The list entry nearest to `value` (the first of two as near); the list is
// not empty.
double nearestEntry(std::span<const double> list, double value);
// -4 for NaN and the infinities.
void requireFinite(double value);

// Trigger time limits.
constexpr double kTriggerTimeMax = 10.0;
// Safe-ground threshold limits.
constexpr double kSafeGroundThresholdMin = 0.001;
constexpr double kSafeGroundThresholdMax = 0.2;
// Trigger time-out: -1 is none.
constexpr double kNoTimeOut = -1.0;
constexpr double kTimeOutMax = 1000.0;
constexpr double kTriggerDelayMax = 10.0;

}  // namespace qvsim

#endif
