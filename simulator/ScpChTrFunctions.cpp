// ScpChTr: the triggers of the oscilloscope's channels.
#include <array>
#include <cmath>

#include "instrument/libqorvan.h"
#include "simulator/ScopeCalls.h"

using namespace qvsim;

namespace {

using Trigger = OscilloscopeFunction::Trigger;

// A call on the trigger of channel ch of a usable oscilloscope handle.
template <typename Body>
auto triggerCall(const char* function, QvHandle handle, uint16_t ch, Body&& body) noexcept {
  // As with the channel calls, the trigger is looked up inside the lambda, so a throw for a ch
  // without one is raised within scopeCall and the body does not run.
  return scopeCall(function, handle, [&](OscilloscopeFunction& s) { return body(s, s.trigger(ch)); });
}

// The shortest time is one sample period, the longest kTriggerTimeMax. At 1 MHz a request of 0
// gives 0.000001 and one of 20 gives 10. The frequency is checked before the division, as zero, a
// negative value or NaN would give no usable lower limit.
double triggerTimeValue(double requested, double sampleFrequency) {
  if (!std::isfinite(sampleFrequency) || sampleFrequency <= 0) throw StatusError(status::kInvalidValue);
  return limited(requested, 1.0 / sampleFrequency, kTriggerTimeMax);
}

// Level and hysteresis items: -22 for an index not below the count.
void storeTriggerItem(std::array<double, 2>& items, uint32_t count, uint32_t index, double value) {
  // The count comes from the trigger kind, the size from the array. The second test keeps the
  // access inside the two items even if a kind were given a larger count.
  if (index >= count || index >= items.size()) throw StatusError(status::kInvalidIndex);
  // Levels and hysteresises are both kept within 0 to 1, so 1.3 is stored as 1.
  store(items[index], limited(value, 0.0, 1.0), value);
}

}  // namespace

extern "C" {

void ScpChTrSetEnabled(QvHandle handle, uint16_t ch, bool enabled) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction&, Trigger& t) { t.enabled = enabled; });
}

void ScpChTrSetKind(QvHandle handle, uint16_t ch, uint64_t kind) {
  triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger& t) {
    // Kind 0 is a call without effect: it leaves both the kind and the condition as they are and
    // raises no error.
    if (kind == 0) return;
    storeMask(t.kind, kind, s.capabilities().triggerKinds);
    // The kind's lowest condition, none for a kind without conditions.
    const uint32_t conditions = s.capabilities().triggerItems(t.kind).conditions;
    // Ands the mask with its two's complement, which leaves the lowest set bit: for 12 (binary
    // 1100) the complement plus one ends in 0100, so the result is 4. For 0 the addition wraps
    // round to 0, which unsigned arithmetic allows, and the result is 0. This replaces the earlier
    // condition even when the same kind is set again, so a caller sets the kind first and the
    // condition after it.
    t.condition = conditions & (~conditions + 1);
  });
}

uint32_t ScpChTrGetLevelCount(QvHandle handle, uint16_t ch) {
  // Goes by the kind in force, so the indexes that ScpChTrSetLevel accepts can change with
  // ScpChTrSetKind.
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
    // The conditions on offer are those of the kind in force, not of the model as a whole.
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
    // The number of times depends on the condition as well as the kind, so both are set before the
    // times. Checking here gives kInvalidIndex; the at() below would throw std::out_of_range,
    // which is not a StatusError.
    if (index >= ScopeCapabilities::triggerTimeCount(t.kind, t.condition)) throw StatusError(status::kInvalidIndex);
    // The lower limit follows the sample frequency in force at this call: at 1 kHz a request of 0
    // stores 0.001.
    store(t.times.at(index), triggerTimeValue(time, s.settings().sampleFrequency), time);
  });
}

uint64_t ScpChTrGetKindsEx(QvHandle handle, uint16_t ch, uint32_t measureMode) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) -> uint64_t {
    // isBlock accepts a mode the model lacks and throws for a mask that is not one of the two
    // modes. Stream mode therefore answers 0 and a bad mask fails.
    return ScopeCapabilities::isBlock(measureMode) ? s.capabilities().triggerKinds : 0;
  });
}

uint32_t ScpChTrGetConditionsEx(QvHandle handle, uint16_t ch, uint32_t measureMode, uint64_t kind) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) -> uint32_t {
    // Looks up the kind passed in, not the trigger's own. A kind the model does not have gives
    // all-zero items and so no conditions.
    return ScopeCapabilities::isBlock(measureMode) ? s.capabilities().triggerItems(kind).conditions : 0;
  });
}

bool ScpChTrIsAvailableEx(QvHandle handle, uint16_t ch, uint32_t measureMode, double sampleFrequency, uint8_t,
                          const uint8_t* channelEnabled, const uint8_t* channelTriggerEnabled, uint16_t channelCount) {
  return triggerCall(__func__, handle, ch, [&](OscilloscopeFunction& s, Trigger&) {
    requireFinite(sampleFrequency);
    s.capabilities().requireMode(measureMode);
    // Null arrays are accepted only together with a count of 0. Then ch < channelCount is false
    // below and the answer is false without a read.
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
    // An unsupported kind, or a mask of several kinds, counts as having no times, so the index
    // test below fails for every index.
    const uint32_t times =
        isOneBitOf(kind, s.capabilities().triggerKinds) ? ScopeCapabilities::triggerTimeCount(kind, condition) : 0;
    const double value = triggerTimeValue(time, sampleFrequency);
    // The index is tested last: when the sample frequency and the index are both bad, the caller
    // gets the error for the frequency.
    if (index >= times) throw StatusError(status::kInvalidIndex);
    return value;
  });
}

bool ScpChTrIsTriggered(QvHandle handle, uint16_t ch) {
  // Reading does not clear the flag, so this call can be repeated.
  return triggerCall(__func__, handle, ch, [](OscilloscopeFunction&, Trigger& t) { return t.triggered; });
}

}  // extern "C"
