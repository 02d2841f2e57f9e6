// ScpCh: the oscilloscope's channels: what each offers and its settings.
#include "instrument/libqorvan.h"
#include "simulator/ScopeCalls.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

using Channel = OscilloscopeFunction::Channel;

// A call on channel ch of a usable oscilloscope handle.
template <typename Body>
auto channelCall(const char* function, QvHandle handle, uint16_t ch, Body&& body) noexcept {
  // s.channel(ch) is evaluated inside the lambda, so whatever it throws for a bad ch is raised
  // within scopeCall, before the body runs. This wrapper is noexcept: an exception that left
  // scopeCall would end the program through std::terminate. Returning body's result also works for
  // the setters, whose bodies return void.
  return scopeCall(function, handle, [&](OscilloscopeFunction& s) { return body(s, s.channel(ch)); });
}

// Safe ground is a property of the model, not of one channel, so the check takes the oscilloscope
// alone. Callers run it before they read a limit or write to the channel, so a refused call leaves
// the settings as they were.
void requireSafeGround(const OscilloscopeFunction& s) {
  if (!s.capabilities().safeGround) throw StatusError(status::kNotSupported);
}

}  // namespace

extern "C" {

// Read from the channel, not from the capabilities: having a trigger is the one thing in which the
// channels of a model may differ.
bool ScpChHasTrigger(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction&, Channel& c) { return c.hasTrigger; });
}

// A coupling the channels lack is no error here: rangesOf gives an empty span for it, so there are
// no entries to copy.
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
    // The element type is named because bandwidths is a vector: template argument deduction does
    // not consider the conversion from a vector to a span. The ranges above already come as a span
    // and need no such help.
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
  // The limits are constants, yet a model without safe ground gets kNotSupported instead of a
  // number it could not use.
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
    // Without this check NaN would simply compare false below and look like a frequency that is
    // too high.
    requireFinite(sampleFrequency);
    s.capabilities().requireMode(measureMode);
    // The channel counts as enabled whatever its byte says.
    unsigned enabled = enabledIn(s, channelEnabled, channelCount);
    // The test on ch comes first, so the array is not read past channelCount, nor at all when the
    // count is 0. A byte other than 1 counts as not enabled. With ch 2 and the bytes 1, 0, 0, 0, a
    // count of 1 from enabledIn becomes 2; with the bytes 1, 0, 1, 0 the channel is already in the
    // count and nothing is added.
    if (ch >= channelCount || channelEnabled[ch] != 1) ++enabled;
    return sampleFrequency <= s.capabilities().sampleFrequencyLimit(measureMode, resolution, enabled);
  });
}

void ScpChSetEnabled(QvHandle handle, uint16_t ch, bool enabled) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction&, Channel& c) { c.enabled = enabled; });
}

void ScpChSetCoupling(QvHandle handle, uint16_t ch, uint64_t coupling) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    // The coupling has to be stored before the range is worked out, since the lookup below goes by
    // c.coupling; the other way round, the range would come from the old coupling's list. If the
    // new coupling has the ranges 1 and 10, a range of 0.4 in force becomes 1 and one of 80
    // becomes 10.
    storeMask(c.coupling, coupling, s.capabilities().couplings);
    // The range is one of the coupling's: the smallest that holds the one in
    // force, else the largest.
    c.range = s.capabilities().range(c.coupling, c.range);
  });
}

void ScpChSetRange(QvHandle handle, uint16_t ch, double range) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    requireFinite(range);
    // The candidates are the ranges of the coupling in force, so a caller that changes both sets
    // the coupling first. With the ranges 0.2, 0.4 and 0.8, a request of 0.3 gives 0.4 and one of
    // 5 gives 0.8.
    store(c.range, s.capabilities().range(c.coupling, range), range);
  });
}

void ScpChSetBandwidth(QvHandle handle, uint16_t ch, double bandwidth) {
  channelCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Channel& c) {
    requireFinite(bandwidth);
    // Unlike a range, a bandwidth goes to the nearest entry, which may lie below the request: with
    // 20e6 and 50e6 in the list, 30e6 gives 20e6. nearestEntry needs a list that is not empty, so
    // a model must have at least one bandwidth.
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
    // The request is brought into the two limits that the getters above report: 0.5 becomes 0.2.
    store(c.safeGroundThreshold, limited(threshold, kSafeGroundThresholdMin, kSafeGroundThresholdMax), threshold);
  });
}

bool ScpChGetEnabled(QvHandle handle, uint16_t ch) {
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction&, Channel& c) { return c.enabled; });
}

uint32_t ScpChGetDataRawType(QvHandle handle, uint16_t ch) {
  // The raw format belongs to the oscilloscope, so this and the three queries below give the same
  // answer for each of its channels; ch only has to pass the channel lookup.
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
  // The answer does not depend on the channel or its range, but the call still goes through the
  // handle and channel lookups first.
  return channelCall(__func__, handle, ch, [](OscilloscopeFunction&, Channel&) { return true; });
}

}  // extern "C"
