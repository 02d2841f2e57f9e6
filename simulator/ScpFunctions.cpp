// Scp: the oscilloscope's settings (measure mode, resolution, clocks,
// sampling, record length, segments and the trigger's timing). The calls
// check their arguments and apply the value rules; the oscilloscope's state
// is OscilloscopeFunction's.
#include <algorithm>
#include <span>
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/ScopeCalls.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

constexpr uint32_t kVerifyNotAbove = 2;  // verify mode: the highest value not above the request
// The one clock source that has a list of frequencies; other supported sources report an empty
// one.
constexpr uint32_t kClockSourceWithFrequencies = 1;
constexpr uint32_t kClockOutputWithFrequencies = 4;

// Any negative request means no time-out and becomes -1, so -0.5 gives -1. 0 stays 0, and 5000 is
// cut to 1000. Infinity is refused and is not another way to ask for none.
double timeOutValue(double requested) {
  requireFinite(requested);
  return requested < 0 ? kNoTimeOut : std::min(requested, kTimeOutMax);
}

// Support is checked before the value, so a model without a trigger delay reports kNotSupported
// whatever the request. Otherwise the delay is kept within 0 and kTriggerDelayMax.
double triggerDelayValue(const OscilloscopeFunction& s, double requested) {
  if (!s.capabilities().hasTriggerDelay) throw StatusError(status::kNotSupported);
  return limited(requested, 0.0, kTriggerDelayMax);
}

// A request of 0 becomes 1. std::clamp needs its lower bound not to exceed the upper one, so
// recordLengthMax must give at least 1 for the mode and resolution passed in.
uint64_t recordLengthValue(uint64_t requested, uint32_t mode, uint8_t resolution) {
  return std::clamp<uint64_t>(requested, 1, ScopeCapabilities::recordLengthMax(mode, resolution));
}

// Tells two cases apart: a clock the model lacks, or a mask of several bits, is an error, while a
// supported clock without frequencies gives an empty span. The span does not own its entries, so
// the list must outlive it; the callers pass the vectors held by the capabilities.
std::span<const double> clockFrequencies(const std::vector<double>& list, uint32_t clock, uint32_t capabilities,
                                         uint32_t clockWithFrequencies) {
  if (!isOneBitOf(clock, capabilities)) throw StatusError(status::kInvalidValue);
  return clock == clockWithFrequencies ? std::span<const double>(list) : std::span<const double>();
}

double clockFrequencyValue(const std::vector<double>& list, double requested) {
  // Must come before nearestEntry, which needs a list that is not empty. It also turns an empty
  // list into kNotSupported, a different error from the one for a bad number.
  if (list.empty()) throw StatusError(status::kNotSupported);
  requireFinite(requested);
  return nearestEntry(list, requested);
}

}  // namespace

extern "C" {

uint16_t ScpGetChannelCount(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.channelCount(); });
}

uint32_t ScpGetMeasureModes(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.capabilities().measureModes; });
}

uint32_t ScpGetMeasureMode(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.settings().measureMode; });
}

void ScpSetMeasureMode(QvHandle handle, uint32_t measureMode) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // A setup starts with the mode: the setters for sample frequency, record length, segment count
    // and trigger hold-off take their limits from the mode in force when they are called.
    storeMask(s.settings().measureMode, measureMode, s.capabilities().measureModes);
  });
}

uint32_t ScpGetResolutions(QvHandle handle, uint8_t* buffer, uint32_t count) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // The element type is named so that the vector can convert to a span, which deduction alone
    // would not allow.
    return copyArray<uint8_t>(s.capabilities().resolutions, buffer, count);
  });
}

bool ScpIsResolutionEnhancedEx(QvHandle handle, uint8_t resolution) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    const auto& c = s.capabilities();
    // The resolution must be an exact entry here, while ScpSetResolution takes the nearest one.
    // With 8, 12 and 14 in the list, asking about 10 is an error and not an answer about a
    // neighbour.
    if (std::find(c.resolutions.begin(), c.resolutions.end(), resolution) == c.resolutions.end()) {
      throw StatusError(status::kInvalidValue);
    }
    return std::find(c.enhancedResolutions.begin(), c.enhancedResolutions.end(), resolution) !=
           c.enhancedResolutions.end();
  });
}

void ScpSetResolution(QvHandle handle, uint8_t resolution) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // Record length and sample frequency limits both depend on the resolution, so it is set before
    // them.
    store(s.settings().resolution, s.capabilities().nearestResolution(resolution), resolution);
  });
}

uint32_t ScpGetClockSources(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.capabilities().clockSources; });
}

void ScpSetClockSource(QvHandle handle, uint32_t clockSource) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    storeMask(s.settings().clockSource, clockSource, s.capabilities().clockSources);
  });
}

void ScpSetClockSourceFrequency(QvHandle handle, double frequency) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // The list is the model's and the clock source in force is not consulted, so the frequency can
    // be set before or after the source. With 10e6 and 16e6 in the list, 12e6 gives 10e6; 13e6 is
    // as near to both and gives whichever is listed first.
    store(s.settings().clockSourceFrequency, clockFrequencyValue(s.capabilities().clockSourceFrequencies, frequency),
          frequency);
  });
}

uint32_t ScpGetClockSourceFrequenciesEx(QvHandle handle, uint32_t clockSource, double* buffer, uint32_t count) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    const auto& c = s.capabilities();
    // Answers for the source passed in, not for the one in force, and changes no setting.
    return copyArray(clockFrequencies(c.clockSourceFrequencies, clockSource, c.clockSources, kClockSourceWithFrequencies),
                     buffer, count);
  });
}

uint32_t ScpGetClockOutputs(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.capabilities().clockOutputs; });
}

void ScpSetClockOutput(QvHandle handle, uint32_t clockOutput) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    storeMask(s.settings().clockOutput, clockOutput, s.capabilities().clockOutputs);
  });
}

void ScpSetClockOutputFrequency(QvHandle handle, double frequency) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // Works as for the clock source, with the list of output frequencies: nearest entry, or
    // kNotSupported when the model has none.
    store(s.settings().clockOutputFrequency, clockFrequencyValue(s.capabilities().clockOutputFrequencies, frequency),
          frequency);
  });
}

uint32_t ScpGetClockOutputFrequenciesEx(QvHandle handle, uint32_t clockOutput, double* buffer, uint32_t count) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    const auto& c = s.capabilities();
    return copyArray(clockFrequencies(c.clockOutputFrequencies, clockOutput, c.clockOutputs, kClockOutputWithFrequencies),
                     buffer, count);
  });
}

void ScpSetSampleFrequency(QvHandle handle, double sampleFrequency) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    requireFinite(sampleFrequency);
    auto& settings = s.settings();
    // The limit depends on the mode, the resolution and the number of channels enabled at this
    // moment, so those are set first. The result is that limit divided by a whole number: with a
    // limit of 1e9, a request of 3e8 lies between 1e9/3 (about 3.33e8) and 1e9/4 (2.5e8) and gives
    // the first, which is nearer.
    store(settings.sampleFrequency,
          s.capabilities().sampleFrequency(sampleFrequency, settings.measureMode, settings.resolution,
                                           s.enabledChannelCount()),
          sampleFrequency);
  });
}

double ScpVerifySampleFrequencyEx(QvHandle handle, double sampleFrequency, uint32_t measureMode, uint8_t resolution,
                                  const uint8_t* channelEnabled, uint16_t channelCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    requireFinite(sampleFrequency);
    s.capabilities().requireMode(measureMode);
    // The number of channels comes from the caller's array and not from the channels' own enabled
    // flags, so a setup can be tried out without applying it.
    const unsigned enabled = enabledIn(s, channelEnabled, channelCount);
    return s.capabilities().sampleFrequency(sampleFrequency, measureMode, resolution, enabled);
  });
}

void ScpVerifySampleFrequenciesEx(QvHandle handle, double* sampleFrequencies, uint32_t count, uint32_t measureMode,
                                  uint32_t verifyMode, uint8_t resolution, const uint8_t* channelEnabled,
                                  uint16_t channelCount) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // A null pointer is fine with a count of 0: the span is then empty and both loops do nothing.
    if (sampleFrequencies == nullptr && count != 0) throw StatusError(status::kInvalidValue);
    const std::span<double> entries(sampleFrequencies, count);
    // Each entry is checked before the first one is overwritten, and so are the mode and the
    // channel array below. A NaN in the last entry thus leaves the caller's whole array as it was.
    for (double f : entries) requireFinite(f);
    s.capabilities().requireMode(measureMode);
    const unsigned enabled = enabledIn(s, channelEnabled, channelCount);
    for (double& f : entries) {
      // Results replace the requests in place. A verify mode other than kVerifyNotAbove gives the
      // nearest frequency. With a limit of 100, a request of 45 gives 50 as the nearest, but 33.3
      // when the result may not lie above the request.
      f = s.capabilities().sampleFrequency(f, measureMode, resolution, enabled, verifyMode == kVerifyNotAbove);
    }
  });
}

uint64_t ScpSetRecordLength(QvHandle handle, uint64_t recordLength) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    auto& settings = s.settings();
    // The upper limit is that of the mode and resolution in force, so both are set before the
    // record length.
    store(settings.recordLength, recordLengthValue(recordLength, settings.measureMode, settings.resolution),
          recordLength);
    // Returns the length now in force, so the caller sees at once whether the request was cut.
    return settings.recordLength;
  });
}

uint64_t ScpGetRecordLength(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.settings().recordLength; });
}

uint64_t ScpGetRecordLengthMaxEx(QvHandle handle, uint32_t measureMode, uint8_t resolution) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
    // The resolution is first taken to the nearest supported one, as ScpSetResolution does, so the
    // answer fits the resolution that setting it would give.
    return ScopeCapabilities::recordLengthMax(measureMode, s.capabilities().nearestResolution(resolution));
  });
}

uint64_t ScpVerifyRecordLengthEx(QvHandle handle, uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                                 const uint8_t* channelEnabled, uint16_t channelCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
    // The count is not used, because the longest record depends on the mode and resolution alone.
    // If enabledIn throws for the array, though, the call still ends here without an answer.
    enabledIn(s, channelEnabled, channelCount);
    return recordLengthValue(recordLength, measureMode, s.capabilities().nearestResolution(resolution));
  });
}

uint32_t ScpGetSegmentCountMax(QvHandle handle) {
  return scopeCall(__func__, handle,
                   [](OscilloscopeFunction& s) { return s.capabilities().segmentCountMax(s.settings().measureMode); });
}

uint32_t ScpGetSegmentCountMaxEx(QvHandle handle, uint32_t measureMode) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
    return s.capabilities().segmentCountMax(measureMode);
  });
}

void ScpSetSegmentCount(QvHandle handle, uint32_t segmentCount) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    auto& settings = s.settings();
    // The limit is found in two steps: the member function gives the most segments for the mode,
    // and the static one then takes the record length into account. The record length is therefore
    // set before the segment count.
    const uint32_t max = ScopeCapabilities::segmentCountMax(s.capabilities().segmentCountMax(settings.measureMode),
                                                            settings.recordLength);
    // A request of 0 becomes 1. The limit must be at least 1 for std::clamp to be valid.
    store(settings.segmentCount, std::clamp<uint32_t>(segmentCount, 1, max), segmentCount);
  });
}

uint32_t ScpVerifySegmentCountEx2(QvHandle handle, uint32_t segmentCount, uint32_t measureMode, uint64_t recordLength,
                                  const uint8_t* channelEnabled, uint16_t channelCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
    enabledIn(s, channelEnabled, channelCount);
    // The same two steps as in ScpSetSegmentCount, but with the caller's mode and record length in
    // place of the settings, and nothing is stored.
    const uint32_t max =
        ScopeCapabilities::segmentCountMax(s.capabilities().segmentCountMax(measureMode), recordLength);
    return std::clamp<uint32_t>(segmentCount, 1, max);
  });
}

void ScpSetPreSampleRatio(QvHandle handle, double preSampleRatio) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    store(s.settings().preSampleRatio, limited(preSampleRatio, 0.0, 1.0), preSampleRatio);
  });
}

bool ScpHasTriggerHoldOff(QvHandle handle) {
  // The answer goes with the mode in force: a model with hold-off says true in block mode and
  // false in stream mode.
  return scopeCall(__func__, handle,
                   [](OscilloscopeFunction& s) { return s.capabilities().hasTriggerHoldOff(s.settings().measureMode); });
}

bool ScpHasTriggerHoldOffEx(QvHandle handle, uint32_t measureMode) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // Called for its check only, the result being dropped: it throws for a mask that is not one of
    // the two modes. Without it a mask of 3 would answer false, as if it were a mode without
    // hold-off.
    ScopeCapabilities::isBlock(measureMode);
    return s.capabilities().hasTriggerHoldOff(measureMode);
  });
}

uint64_t ScpGetTriggerHoldOffCountMaxEx(QvHandle handle, uint32_t measureMode) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // Keeps two errors apart: without it, an invalid mask would be reported as kNotSupported by
    // the next line.
    ScopeCapabilities::isBlock(measureMode);
    if (!s.capabilities().hasTriggerHoldOff(measureMode)) throw StatusError(status::kNotSupported);
    return s.capabilities().blockHoldOffCountMax;
  });
}

void ScpSetTriggerHoldOffCount(QvHandle handle, uint64_t triggerHoldOffCount) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    auto& settings = s.settings();
    // In stream mode the call is refused outright, so block mode has to be set first.
    if (!s.capabilities().hasTriggerHoldOff(settings.measureMode)) throw StatusError(status::kNotSupported);
    // Only the upper end needs a limit as the count is unsigned: with a maximum of 1000, 5000
    // becomes 1000 and 0 stays 0.
    store(settings.triggerHoldOffCount, std::min(triggerHoldOffCount, s.capabilities().blockHoldOffCountMax),
          triggerHoldOffCount);
  });
}

void ScpSetTriggerTimeOut(QvHandle handle, double timeOut) {
  scopeCall(__func__, handle,
            [&](OscilloscopeFunction& s) { store(s.settings().triggerTimeOut, timeOutValue(timeOut), timeOut); });
}

double ScpVerifyTriggerTimeOutEx(QvHandle handle, double timeOut, uint32_t measureMode, double) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // The mode does not affect the value, but it must still be one that this model has.
    s.capabilities().requireMode(measureMode);
    return timeOutValue(timeOut);
  });
}

bool ScpHasTriggerDelay(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.capabilities().hasTriggerDelay; });
}

void ScpSetTriggerDelay(QvHandle handle, double delay) {
  scopeCall(__func__, handle,
            [&](OscilloscopeFunction& s) { store(s.settings().triggerDelay, triggerDelayValue(s, delay), delay); });
}

double ScpVerifyTriggerDelayEx(QvHandle handle, double delay, uint32_t measureMode, double) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // The delay is worked out before the mode is checked, so a model without trigger delay reports
    // kNotSupported even when the mode is bad as well. ScpVerifyTriggerTimeOutEx checks in the
    // other order; swapping these lines would change which error a caller sees.
    const double value = triggerDelayValue(s, delay);
    s.capabilities().requireMode(measureMode);
    return value;
  });
}

}  // extern "C"
