// Scp: measuring with the oscilloscope: start and stop, a forced trigger,
// the data and what the trigger did, and the connection test. The
// measurements themselves are OscilloscopeFunction's.
#include <memory>

#include "instrument/libqorvan.h"
#include "simulator/ScopeCalls.h"

using namespace qvsim;

namespace {

// As scopeCall, with the instrument the oscilloscope belongs to.
template <typename Body>
auto measureCall(const char* function, QvHandle handle, Body&& body) noexcept {
  // A StatusError thrown in here never leaves the noexcept function: it becomes the last status,
  // and the exported call answers its zero value.
  return lockedCall(function, [&] {
    const std::shared_ptr<Instrument>& instrument =
        Library::instance().usable(handle, kOscilloscope).instrumentPointer();
    // The body gets the shared pointer itself, not just a reference to the instrument, so it can
    // hand ownership on to the oscilloscope.
    return body(*instrument->oscilloscope(), instrument);
  });
}

// Support is tested before the pointer, so an instrument without the connection test gives
// kNotSupported (-2) even for a null array. A null array with count 0 passes; with count 4 it
// gives kInvalidValue (-4).
void requireConnectionTest(const OscilloscopeFunction& s, const void* bytes, uint16_t count) {
  if (!s.capabilities().connectionTest) throw StatusError(status::kNotSupported);
  if (bytes == nullptr && count != 0) throw StatusError(status::kInvalidValue);
}

}  // namespace

extern "C" {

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

// False means either no data yet or a failed call; the last status tells them apart.
bool ScpIsDataReady(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.isDataReady(); });
}

uint64_t ScpGetDataRaw(QvHandle handle, void** buffers, uint16_t channelCount, uint64_t startIndex,
                       uint64_t sampleCount) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) {
    // Only the table pointer is checked here, and null is accepted for zero channels; the entries,
    // startIndex and sampleCount reach readData as given.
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
    // The input count comes from the instrument's description, hence measureCall here. With two
    // trigger inputs, 0 and 1 pass and 2 gives kInvalidIndex (-22).
    if (input >= i->description().triggerInputs.size()) throw StatusError(status::kInvalidIndex);
    return s.triggerInputTriggered(input);
  });
}

void ScpStartConnectionTestEx(QvHandle handle, const uint8_t* channelEnabled, uint16_t channelCount) {
  measureCall(__func__, handle, [&](OscilloscopeFunction& s, const std::shared_ptr<Instrument>& i) {
    // Checked before the start, so a refused request leaves the oscilloscope's state alone.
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

}  // extern "C"
