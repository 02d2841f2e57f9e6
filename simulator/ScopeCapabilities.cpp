/*
 * Holds the fixed capability table of each oscilloscope model and the rules that turn a requested
 * value into a supported one. of() selects a table, and the member functions then round, limit or
 * look up values in it. Numeric requests are mostly moved to a nearby supported value, while bad
 * masks and non-finite numbers throw. The lookups rely on non-empty lists, and range() also needs
 * its list in ascending order.
 */
#include "simulator/ScopeCapabilities.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "simulator/StatusError.h"

namespace qvsim {

namespace {

const std::vector<double> kRangesS2 = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};

ScopeCapabilities makeS2() {
  return {.channelTriggers = {true, true},
          .maximumDataRate = 20e6,
          .measureModes = kStreamMode | kBlockMode,
          .resolutions = {8, 12, 14, 16},
          .enhancedResolutions = {14, 16},
          .clockSources = 0x3,
          .clockSourceFrequencies = {10e6},
          .clockOutputs = 0x1,
          .clockOutputFrequencies = {},
          .blockSegmentCountMax = 1,
          .blockHoldOffCountMax = 0,
          .hasTriggerDelay = false,
          .couplings = 0x3,
          .ranges = {{1, kRangesS2}, {2, kRangesS2}},
          .bandwidths = {20e6, 100e6},
          .impedance = 1e6,
          .connectorType = 1,
          .differential = false,
          .connectionTest = false,
          .safeGround = false,
          .triggerKinds = 0x7F};
}

ScopeCapabilities makeS4() {
  // Starts as a copy of S2, so a change to makeS2() reaches this model too unless the field is
  // overridden below.
  ScopeCapabilities s4 = makeS2();
  s4.channelTriggers = {true, true, true, true};
  s4.maximumDataRate = 40e6;
  s4.clockOutputs = 0x7;
  s4.clockOutputFrequencies = {10e6};
  s4.blockSegmentCountMax = 1024;
  s4.blockHoldOffCountMax = 16777215;
  s4.hasTriggerDelay = true;
  s4.bandwidths = {25e6, 250e6};
  s4.connectionTest = true;
  s4.safeGround = true;
  return s4;
}

ScopeCapabilities makeSX() {
  ScopeCapabilities sx = makeS2();
  sx.channelTriggers = {true, false};
  sx.maximumDataRate = 10e6;
  sx.measureModes = kStreamMode;
  sx.resolutions = {8, 12};
  sx.enhancedResolutions = {};
  sx.blockSegmentCountMax = 0;
  sx.couplings = 0x5;
  sx.ranges = {{1, {0.2, 2, 20}}, {4, {0.01, 0.1, 1}}};
  sx.bandwidths = {5e6};
  sx.connectorType = 2;
  sx.differential = true;
  sx.triggerKinds = 0x3;
  return sx;
}

// Sample frequency limits of one channel, per resolution 8, 12, 14 and 16.
constexpr double kBlockLimits[] = {100e6, 50e6, 6.25e6, 390625};
// The entries line up by position with kBlockLimits and kLimitResolutions; a new resolution needs
// an entry in all three.
constexpr double kStreamLimits[] = {10e6, 5e6, 3.125e6, 390625};
constexpr uint8_t kLimitResolutions[] = {8, 12, 14, 16};

constexpr uint64_t kSegmentSamplesMax = 4194304;

}  // namespace

const ScopeCapabilities& ScopeCapabilities::of(ScopeModel model) {
  // Built once on first use and kept until the program ends, so references, pointers and spans
  // into the tables stay valid.
  static const ScopeCapabilities s2 = makeS2();
  static const ScopeCapabilities s4 = makeS4();
  static const ScopeCapabilities sx = makeSX();
  switch (model) {
    case ScopeModel::S4:
      return s4;
    case ScopeModel::SX:
      return sx;
    default:
      return s2;
  }
}

bool isOneBitOf(uint64_t mask, uint64_t capabilities) { return std::popcount(mask) == 1 && (mask & capabilities) != 0; }

double nearestEntry(std::span<const double> list, double value) {
  // On a tie the earlier entry wins. The list must not be empty, because the result is
  // dereferenced.
  return *std::min_element(list.begin(), list.end(),
                           [value](double a, double b) { return std::fabs(a - value) < std::fabs(b - value); });
}

void requireFinite(double value) {
  if (!std::isfinite(value)) throw StatusError(status::kInvalidValue);
}

void ScopeCapabilities::requireMode(uint32_t mode) const {
  if (!isOneBitOf(mode, measureModes)) throw StatusError(status::kInvalidValue);
}

bool ScopeCapabilities::isBlock(uint32_t mode) {
  if (!isOneBitOf(mode, kStreamMode | kBlockMode)) throw StatusError(status::kInvalidValue);
  return mode == kBlockMode;
}

uint8_t ScopeCapabilities::nearestResolution(uint8_t resolution) const {
  // The list is ascending: on a tie the lower one comes first and stays.
  uint8_t best = resolutions.front();
  // A request of 10 lies equally far from 8 and 12 and gives 8; 11 gives 12.
  for (uint8_t r : resolutions) {
    if (std::abs(r - resolution) < std::abs(best - resolution)) best = r;
  }
  return best;
}

double ScopeCapabilities::sampleFrequencyLimit(uint32_t mode, uint8_t resolution, unsigned channels) const {
  const uint8_t r = nearestResolution(resolution);
  // Rounding to a listed resolution first guarantees a match, provided the model's resolutions all
  // appear in kLimitResolutions. Otherwise the index would point past the limit arrays.
  const auto index = std::find(std::begin(kLimitResolutions), std::end(kLimitResolutions), r) -
                     std::begin(kLimitResolutions);
  const double limit = mode == kBlockMode ? kBlockLimits[index] : kStreamLimits[index];
  // The channels share the limit: 8-bit block mode allows 100 MHz on one channel and 25 MHz on
  // each of four. No channels count as one.
  return limit / std::max(1u, channels);
}

double ScopeCapabilities::sampleFrequency(double requested, uint32_t mode, uint8_t resolution, unsigned channels,
                                          bool notAbove) const {
  const double limit = sampleFrequencyLimit(mode, resolution, channels);
  // Supported frequencies are the limit divided by a whole number, and the largest divider brings
  // a limit of 1 Hz or more down to about 1 Hz. With a limit of 100 MHz, a request for 30 MHz
  // gives divider 3 and 33.3 MHz, or with `notAbove` divider 4 and 25 MHz.
  const double dividerMax = std::max(1.0, std::floor(limit));
  double divider = dividerMax;  // a frequency of 0 or below: the lowest
  if (requested > 0) {
    const double ratio = limit / requested;
    if (!notAbove) {
      divider = std::round(ratio);
    } else {
      // The smallest divider whose frequency is not above the request, with
      // the rounding of the division taken into account.
      divider = std::ceil(ratio);
      if (divider > 1 && limit / (divider - 1) <= requested) divider -= 1;
    }
  }
  // A request far above the limit can round to divider 0; the clamp makes it 1, which answers the
  // limit itself.
  return limit / std::clamp(divider, 1.0, dividerMax);
}

uint64_t ScopeCapabilities::recordLengthMax(uint32_t mode, uint8_t resolution) {
  return mode == kBlockMode && resolution <= 8 ? 2097152 : 1048576;
}

uint32_t ScopeCapabilities::segmentCountMax(uint32_t mode) const {
  return mode == kBlockMode ? blockSegmentCountMax : 1;
}

uint32_t ScopeCapabilities::segmentCountMax(uint32_t modeMax, uint64_t recordLength) {
  // For S4 in block mode, 5000 samples leave room for 4194304 / 5000 = 838 segments, below the
  // model's 1024. The answer is at least 1, even for a mode maximum of 0.
  const uint64_t bySamples = kSegmentSamplesMax / std::max<uint64_t>(1, recordLength);
  return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(modeMax, bySamples)));
}

std::span<const double> ScopeCapabilities::rangesOf(uint64_t coupling) const {
  for (const auto& [c, list] : ranges) {
    if (c == coupling) return list;
  }
  return {};
}

double ScopeCapabilities::range(uint64_t coupling, double value) const {
  // The sign is ignored and the next larger range is chosen: on S2, -5 gives 8, and 100 gives the
  // largest, 80. The coupling must be one the model lists, as an empty list has no last entry.
  const std::span<const double> list = rangesOf(coupling);
  const double magnitude = std::fabs(value);
  for (double r : list) {
    if (r >= magnitude) return r;
  }
  return list.back();
}

TriggerKindItems ScopeCapabilities::triggerItems(uint64_t kind) const {
  // A kind the model lacks, or a mask with several bits, needs no items: SX supports 0x3, so kind
  // 4 answers three zeros.
  if (!isOneBitOf(kind, triggerKinds)) return {0, 0, 0};
  switch (kind) {
    case 4:  // inside window
    case 8:  // outside window
      return {2, 2, 0};
    case 32:  // positive pulse width
    case 64:  // negative pulse width
      return {1, 1, 0x7};
    default:  // rising, falling and any edge
      return {1, 1, 0};
  }
}

uint32_t ScopeCapabilities::triggerTimeCount(uint64_t kind, uint32_t condition) {
  // Only the pulse width kinds use times, so the condition is ignored for the others.
  if (kind != 32 && kind != 64) return 0;
  switch (condition) {
    case 1:  // longer than
    case 2:  // shorter than
      return 1;
    case 4:  // between
      return 2;
    default:
      return 0;
  }
}

}  // namespace qvsim
