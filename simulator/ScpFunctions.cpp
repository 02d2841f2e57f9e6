// Scp, ScpCh and ScpChTr: the oscilloscope, its channels and their triggers.
// The calls check their arguments and apply the value rules; the
// oscilloscope's state and its measurements are OscilloscopeFunction's.
#include <algorithm>
#include <cmath>
#include <span>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

using Channel = OscilloscopeFunction::Channel;
using Trigger = OscilloscopeFunction::Trigger;

// A set function that had to change the value it was given leaves this.
constexpr int32_t kValueChanged = 1;
constexpr uint32_t kVerifyNotAbove = 2;  // verify mode: the highest value not above the request
constexpr uint32_t kClockSourceWithFrequencies = 1;
constexpr uint32_t kClockOutputWithFrequencies = 4;

Library& library() { return Library::instance(); }

// A call on the oscilloscope of a usable oscilloscope handle.
template <typename Body>
auto scopeCall(const char* function, QvHandle handle, Body&& body) noexcept {
  return lockedCall(
      function, [&] { return body(*library().usable(handle, kOscilloscope).instrument().oscilloscope()); });
}

// As scopeCall, with the instrument the oscilloscope belongs to.
template <typename Body>
auto measureCall(const char* function, QvHandle handle, Body&& body) noexcept {
  return lockedCall(function, [&] {
    const std::shared_ptr<Instrument>& instrument = library().usable(handle, kOscilloscope).instrumentPointer();
    return body(*instrument->oscilloscope(), instrument);
  });
}

template <typename Body>
auto channelCall(const char* function, QvHandle handle, uint16_t ch, Body&& body) noexcept {
  return scopeCall(function, handle, [&](OscilloscopeFunction& s) { return body(s, s.channel(ch)); });
}

template <typename Body>
auto triggerCall(const char* function, QvHandle handle, uint16_t ch, Body&& body) noexcept {
  return scopeCall(function, handle, [&](OscilloscopeFunction& s) { return body(s, s.trigger(ch)); });
}

// Stores the supported value for a request; status 1 when they differ.
template <typename T>
void store(T& field, T value, T requested) {
  field = value;
  if (value != requested) setLastStatus(kValueChanged);
}

// A mask setter: one bit of the capabilities is stored, 0 changes nothing.
template <typename T>
void storeMask(T& field, uint64_t mask, uint64_t capabilities) {
  if (mask == 0) return;
  if (!isOneBitOf(mask, capabilities)) throw StatusError(status::kInvalidValue);
  field = static_cast<T>(mask);
}

double limited(double value, double low, double high) {
  requireFinite(value);
  return std::clamp(value, low, high);
}

// The channels that one byte per channel marks as enabled (entries beyond the
// instrument's channels do not count).
unsigned enabledIn(const OscilloscopeFunction& s, const uint8_t* bytes, uint16_t count) {
  if (bytes == nullptr && count != 0) throw StatusError(status::kInvalidValue);
  const std::span<const uint8_t> entries(bytes, std::min(count, s.channelCount()));
  return static_cast<unsigned>(std::count(entries.begin(), entries.end(), 1));
}

double timeOutValue(double requested) {
  requireFinite(requested);
  return requested < 0 ? kNoTimeOut : std::min(requested, kTimeOutMax);
}

double triggerDelayValue(const OscilloscopeFunction& s, double requested) {
  if (!s.capabilities().hasTriggerDelay) throw StatusError(status::kNotSupported);
  return limited(requested, 0.0, kTriggerDelayMax);
}

double triggerTimeValue(double requested, double sampleFrequency) {
  if (!std::isfinite(sampleFrequency) || sampleFrequency <= 0) throw StatusError(status::kInvalidValue);
  return limited(requested, 1.0 / sampleFrequency, kTriggerTimeMax);
}

uint64_t recordLengthValue(uint64_t requested, uint32_t mode, uint8_t resolution) {
  return std::clamp<uint64_t>(requested, 1, ScopeCapabilities::recordLengthMax(mode, resolution));
}

std::span<const double> clockFrequencies(const std::vector<double>& list, uint32_t clock, uint32_t capabilities,
                                         uint32_t clockWithFrequencies) {
  if (!isOneBitOf(clock, capabilities)) throw StatusError(status::kInvalidValue);
  return clock == clockWithFrequencies ? std::span<const double>(list) : std::span<const double>();
}

double clockFrequencyValue(const std::vector<double>& list, double requested) {
  if (list.empty()) throw StatusError(status::kNotSupported);
  requireFinite(requested);
  return nearestEntry(list, requested);
}

void requireSafeGround(const OscilloscopeFunction& s) {
  if (!s.capabilities().safeGround) throw StatusError(status::kNotSupported);
}

void requireConnectionTest(const OscilloscopeFunction& s, const void* bytes, uint16_t count) {
  if (!s.capabilities().connectionTest) throw StatusError(status::kNotSupported);
  if (bytes == nullptr && count != 0) throw StatusError(status::kInvalidValue);
}

// Level and hysteresis items: -22 for an index not below the count.
void storeTriggerItem(std::array<double, 2>& items, uint32_t count, uint32_t index, double value) {
  if (index >= count || index >= items.size()) throw StatusError(status::kInvalidIndex);
  store(items[index], limited(value, 0.0, 1.0), value);
}

}  // namespace

extern "C" {

// ---- Scp ----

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
    storeMask(s.settings().measureMode, measureMode, s.capabilities().measureModes);
  });
}

uint32_t ScpGetResolutions(QvHandle handle, uint8_t* buffer, uint32_t count) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    return copyArray<uint8_t>(s.capabilities().resolutions, buffer, count);
  });
}

bool ScpIsResolutionEnhancedEx(QvHandle handle, uint8_t resolution) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    const auto& c = s.capabilities();
    if (std::find(c.resolutions.begin(), c.resolutions.end(), resolution) == c.resolutions.end()) {
      throw StatusError(status::kInvalidValue);
    }
    return std::find(c.enhancedResolutions.begin(), c.enhancedResolutions.end(), resolution) !=
           c.enhancedResolutions.end();
  });
}

void ScpSetResolution(QvHandle handle, uint8_t resolution) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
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
    store(s.settings().clockSourceFrequency, clockFrequencyValue(s.capabilities().clockSourceFrequencies, frequency),
          frequency);
  });
}

uint32_t ScpGetClockSourceFrequenciesEx(QvHandle handle, uint32_t clockSource, double* buffer, uint32_t count) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    const auto& c = s.capabilities();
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
    const unsigned enabled = enabledIn(s, channelEnabled, channelCount);
    return s.capabilities().sampleFrequency(sampleFrequency, measureMode, resolution, enabled);
  });
}

void ScpVerifySampleFrequenciesEx(QvHandle handle, double* sampleFrequencies, uint32_t count, uint32_t measureMode,
                                  uint32_t verifyMode, uint8_t resolution, const uint8_t* channelEnabled,
                                  uint16_t channelCount) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    if (sampleFrequencies == nullptr && count != 0) throw StatusError(status::kInvalidValue);
    const std::span<double> entries(sampleFrequencies, count);
    for (double f : entries) requireFinite(f);
    s.capabilities().requireMode(measureMode);
    const unsigned enabled = enabledIn(s, channelEnabled, channelCount);
    for (double& f : entries) {
      f = s.capabilities().sampleFrequency(f, measureMode, resolution, enabled, verifyMode == kVerifyNotAbove);
    }
  });
}

uint64_t ScpSetRecordLength(QvHandle handle, uint64_t recordLength) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    auto& settings = s.settings();
    store(settings.recordLength, recordLengthValue(recordLength, settings.measureMode, settings.resolution),
          recordLength);
    return settings.recordLength;
  });
}

uint64_t ScpGetRecordLength(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.settings().recordLength; });
}

uint64_t ScpGetRecordLengthMaxEx(QvHandle handle, uint32_t measureMode, uint8_t resolution) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
    return ScopeCapabilities::recordLengthMax(measureMode, s.capabilities().nearestResolution(resolution));
  });
}

uint64_t ScpVerifyRecordLengthEx(QvHandle handle, uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                                 const uint8_t* channelEnabled, uint16_t channelCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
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
    const uint32_t max = ScopeCapabilities::segmentCountMax(s.capabilities().segmentCountMax(settings.measureMode),
                                                            settings.recordLength);
    store(settings.segmentCount, std::clamp<uint32_t>(segmentCount, 1, max), segmentCount);
  });
}

uint32_t ScpVerifySegmentCountEx2(QvHandle handle, uint32_t segmentCount, uint32_t measureMode, uint64_t recordLength,
                                  const uint8_t* channelEnabled, uint16_t channelCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    s.capabilities().requireMode(measureMode);
    enabledIn(s, channelEnabled, channelCount);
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
  return scopeCall(__func__, handle,
                   [](OscilloscopeFunction& s) { return s.capabilities().hasTriggerHoldOff(s.settings().measureMode); });
}

bool ScpHasTriggerHoldOffEx(QvHandle handle, uint32_t measureMode) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    ScopeCapabilities::isBlock(measureMode);
    return s.capabilities().hasTriggerHoldOff(measureMode);
  });
}

uint64_t ScpGetTriggerHoldOffCountMaxEx(QvHandle handle, uint32_t measureMode) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    ScopeCapabilities::isBlock(measureMode);
    if (!s.capabilities().hasTriggerHoldOff(measureMode)) throw StatusError(status::kNotSupported);
    return s.capabilities().blockHoldOffCountMax;
  });
}

void ScpSetTriggerHoldOffCount(QvHandle handle, uint64_t triggerHoldOffCount) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    auto& settings = s.settings();
    if (!s.capabilities().hasTriggerHoldOff(settings.measureMode)) throw StatusError(status::kNotSupported);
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
    const double value = triggerDelayValue(s, delay);
    s.capabilities().requireMode(measureMode);
    return value;
  });
}

void ScpStart(QvHandle handle) {
  measureCall(__func__, handle, [](OscilloscopeFunction& s, const std::shared_ptr<Instrument>& i) { s.start(i); });
}

void ScpStop(QvHandle handle) {
  measureCall(__func__, handle, [](OscilloscopeFunction& s, const std::shared_ptr<Instrument>& i) { s.stop(*i); });
}

void ScpForceTrigger(QvHandle handle) {
  measureCall(__func__, handle,
              [](OscilloscopeFunction& s, const std::shared_ptr<Instrument>& i) { s.forceTrigger(i); });
}

bool ScpIsDataReady(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.isDataReady(); });
}

uint64_t ScpGetDataRaw(QvHandle handle, void** buffers, uint16_t channelCount, uint64_t startIndex,
                       uint64_t sampleCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    if (buffers == nullptr && channelCount != 0) throw StatusError(status::kInvalidValue);
    return s.readData(buffers, channelCount, startIndex, sampleCount);
  });
}

uint64_t ScpGetValidPreSampleCount(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.validPreSampleCount(); });
}

bool ScpIsTimeOutTriggered(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.timeOutTriggered(); });
}

bool ScpIsForceTriggered(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.forceTriggered(); });
}

bool ScpTrInIsTriggered(QvHandle handle, uint16_t input) {
  return measureCall(__func__, handle, [&](OscilloscopeFunction& s, const std::shared_ptr<Instrument>& i) {
    if (input >= i->description().triggerInputs.size()) throw StatusError(status::kInvalidIndex);
    return s.triggerInputTriggered(input);
  });
}

void ScpStartConnectionTestEx(QvHandle handle, const uint8_t* channelEnabled, uint16_t channelCount) {
  measureCall(__func__, handle, [&](OscilloscopeFunction& s, const std::shared_ptr<Instrument>& i) {
    requireConnectionTest(s, channelEnabled, channelCount);
    s.startConnectionTest(i, channelEnabled, channelCount);
  });
}

void ScpGetConnectionTestData(QvHandle handle, uint8_t* buffer, uint16_t channelCount) {
  scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    requireConnectionTest(s, buffer, channelCount);
    s.connectionTestData(buffer, channelCount);
  });
}

// ---- ScpCh ----

bool ScpChHasTrigger(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction&, Channel& c) { return c.hasTrigger; });
}

uint32_t ScpChGetRangesEx(QvHandle handle, uint16_t ch, uint64_t coupling, double* buffer, uint32_t count) {
  return channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel&) {
    return copyArray(s.capabilities().rangesOf(coupling), buffer, count);
  });
}

uint64_t ScpChGetCouplings(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Channel&) { return s.capabilities().couplings; });
}

bool ScpChIsDifferential(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Channel&) { return s.capabilities().differential; });
}

double ScpChGetImpedance(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Channel&) { return s.capabilities().impedance; });
}

uint32_t ScpChGetBandwidths(QvHandle handle, uint16_t ch, double* buffer, uint32_t count) {
  return channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel&) {
    return copyArray<double>(s.capabilities().bandwidths, buffer, count);
  });
}

uint32_t ScpChGetConnectorType(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Channel&) { return s.capabilities().connectorType; });
}

bool ScpChHasConnectionTest(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Channel&) { return s.capabilities().connectionTest; });
}

bool ScpChHasSafeGround(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Channel&) { return s.capabilities().safeGround; });
}

double ScpChGetSafeGroundThresholdMin(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction& s, Channel&) {
    requireSafeGround(s);
    return kSafeGroundThresholdMin;
  });
}

double ScpChGetSafeGroundThresholdMax(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction& s, Channel&) {
    requireSafeGround(s);
    return kSafeGroundThresholdMax;
  });
}

bool ScpChIsAvailableEx(QvHandle handle, uint16_t ch, uint32_t measureMode, double sampleFrequency, uint8_t resolution,
                        const uint8_t* channelEnabled, uint16_t channelCount) {
  return channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel&) {
    requireFinite(sampleFrequency);
    s.capabilities().requireMode(measureMode);
    // The channel counts as enabled whatever its byte says.
    unsigned enabled = enabledIn(s, channelEnabled, channelCount);
    if (ch >= channelCount || channelEnabled[ch] != 1) ++enabled;
    return sampleFrequency <= s.capabilities().sampleFrequencyLimit(measureMode, resolution, enabled);
  });
}

void ScpChSetEnabled(QvHandle handle, uint16_t ch, bool enabled) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction&, Channel& c) { c.enabled = enabled; });
}

void ScpChSetCoupling(QvHandle handle, uint16_t ch, uint64_t coupling) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    storeMask(c.coupling, coupling, s.capabilities().couplings);
    // The range in force is picked again from the coupling's ranges.
    c.range = s.capabilities().range(c.coupling, c.range);
  });
}

void ScpChSetRange(QvHandle handle, uint16_t ch, double range) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    requireFinite(range);
    store(c.range, s.capabilities().range(c.coupling, range), range);
  });
}

void ScpChSetBandwidth(QvHandle handle, uint16_t ch, double bandwidth) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    requireFinite(bandwidth);
    store(c.bandwidth, nearestEntry(s.capabilities().bandwidths, bandwidth), bandwidth);
  });
}

void ScpChSetSafeGroundEnabled(QvHandle handle, uint16_t ch, bool enabled) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    requireSafeGround(s);
    c.safeGroundEnabled = enabled;
  });
}

void ScpChSetSafeGroundThreshold(QvHandle handle, uint16_t ch, double threshold) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    requireSafeGround(s);
    store(c.safeGroundThreshold, limited(threshold, kSafeGroundThresholdMin, kSafeGroundThresholdMax), threshold);
  });
}

bool ScpChGetEnabled(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction&, Channel& c) { return c.enabled; });
}

uint32_t ScpChGetDataRawType(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction& s, Channel&) { return s.rawFormat().type; });
}

int64_t ScpChGetDataRawValueMin(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction& s, Channel&) { return s.rawFormat().min; });
}

int64_t ScpChGetDataRawValueZero(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction& s, Channel&) { return s.rawFormat().zero; });
}

int64_t ScpChGetDataRawValueMax(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction& s, Channel&) { return s.rawFormat().max; });
}

bool ScpChIsRangeMaxReachable(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction&, Channel&) { return true; });
}

// ---- ScpChTr ----

void ScpChTrSetEnabled(QvHandle handle, uint16_t ch, bool enabled) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction&, Trigger& t) { t.enabled = enabled; });
}

void ScpChTrSetKind(QvHandle handle, uint16_t ch, uint64_t kind) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger& t) {
    if (kind == 0) return;
    storeMask(t.kind, kind, s.capabilities().triggerKinds);
    // The kind's lowest condition, none for a kind without conditions.
    const uint32_t conditions = s.capabilities().triggerItems(t.kind).conditions;
    t.condition = conditions & (~conditions + 1);
  });
}

uint32_t ScpChTrGetLevelCount(QvHandle handle, uint16_t ch) {
  return triggerCall(__func__, handle, ch,
                     [](OscilloscopeFunction& s, Trigger& t) { return s.capabilities().triggerItems(t.kind).levels; });
}

void ScpChTrSetLevel(QvHandle handle, uint16_t ch, uint32_t index, double level) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger& t) {
    storeTriggerItem(t.levels, s.capabilities().triggerItems(t.kind).levels, index, level);
  });
}

uint32_t ScpChTrGetHysteresisCount(QvHandle handle, uint16_t ch) {
  return triggerCall(__func__, handle, ch, [](OscilloscopeFunction& s, Trigger& t) {
    return s.capabilities().triggerItems(t.kind).hysteresises;
  });
}

void ScpChTrSetHysteresis(QvHandle handle, uint16_t ch, uint32_t index, double hysteresis) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger& t) {
    storeTriggerItem(t.hysteresises, s.capabilities().triggerItems(t.kind).hysteresises, index, hysteresis);
  });
}

uint32_t ScpChTrGetConditions(QvHandle handle, uint16_t ch) {
  return triggerCall(__func__, handle, ch, [](OscilloscopeFunction& s, Trigger& t) {
    return s.capabilities().triggerItems(t.kind).conditions;
  });
}

void ScpChTrSetCondition(QvHandle handle, uint16_t ch, uint32_t condition) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger& t) {
    storeMask(t.condition, condition, s.capabilities().triggerItems(t.kind).conditions);
  });
}

uint32_t ScpChTrGetTimeCount(QvHandle handle, uint16_t ch) {
  return triggerCall(__func__, handle, ch, [](OscilloscopeFunction&, Trigger& t) {
    return ScopeCapabilities::triggerTimeCount(t.kind, t.condition);
  });
}

void ScpChTrSetTime(QvHandle handle, uint16_t ch, uint32_t index, double time) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger& t) {
    if (index >= ScopeCapabilities::triggerTimeCount(t.kind, t.condition)) throw StatusError(status::kInvalidIndex);
    store(t.times.at(index), triggerTimeValue(time, s.settings().sampleFrequency), time);
  });
}

uint64_t ScpChTrGetKindsEx(QvHandle handle, uint16_t ch, uint32_t measureMode) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) -> uint64_t {
    return ScopeCapabilities::isBlock(measureMode) ? s.capabilities().triggerKinds : 0;
  });
}

uint32_t ScpChTrGetConditionsEx(QvHandle handle, uint16_t ch, uint32_t measureMode, uint64_t kind) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) -> uint32_t {
    return ScopeCapabilities::isBlock(measureMode) ? s.capabilities().triggerItems(kind).conditions : 0;
  });
}

bool ScpChTrIsAvailableEx(QvHandle handle, uint16_t ch, uint32_t measureMode, double sampleFrequency, uint8_t,
                          const uint8_t* channelEnabled, const uint8_t* channelTriggerEnabled, uint16_t channelCount) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) {
    requireFinite(sampleFrequency);
    s.capabilities().requireMode(measureMode);
    if ((channelEnabled == nullptr || channelTriggerEnabled == nullptr) && channelCount != 0) {
      throw StatusError(status::kInvalidValue);
    }
    return measureMode == kBlockMode && ch < channelCount && channelEnabled[ch] == 1;
  });
}

double ScpChTrVerifyTimeEx2(QvHandle handle, uint16_t ch, uint32_t index, double time, uint32_t measureMode,
                            double sampleFrequency, uint64_t kind, uint32_t condition) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) {
    s.capabilities().requireMode(measureMode);
    const uint32_t times =
        isOneBitOf(kind, s.capabilities().triggerKinds) ? ScopeCapabilities::triggerTimeCount(kind, condition) : 0;
    const double value = triggerTimeValue(time, sampleFrequency);
    if (index >= times) throw StatusError(status::kInvalidIndex);
    return value;
  });
}

bool ScpChTrIsTriggered(QvHandle handle, uint16_t ch) {
  return triggerCall(__func__, handle, ch, [](OscilloscopeFunction&, Trigger& t) { return t.triggered; });
}

}  // extern "C"
