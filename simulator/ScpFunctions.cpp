// Scp, ScpCh and ScpChTr: the oscilloscope, its channels and their triggers.
#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"

using namespace qvsim;

namespace {

// A call on the oscilloscope of a usable oscilloscope handle.
template <typename Body>
auto scopeCall(const char* function, QvHandle handle, Body&& body) noexcept {
  return lockedCall(
      function, [&] { return body(*Library::instance().usable(handle, kOscilloscope).instrument().oscilloscope()); });
}

}  // namespace

// Functions answering -2 (after the handle checks) are not simulated yet.
extern "C" {

uint16_t ScpGetChannelCount(QvHandle handle) {
  return scopeCall(__func__, handle, [](OscilloscopeFunction& s) { return s.channelCount(); });
}

uint32_t ScpGetMeasureModes(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kOscilloscope); }

uint32_t ScpGetMeasureMode(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kOscilloscope); }

void ScpSetMeasureMode(QvHandle handle, uint32_t) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpGetResolutions(QvHandle handle, uint8_t*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

bool ScpIsResolutionEnhancedEx(QvHandle handle, uint8_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

void ScpSetResolution(QvHandle handle, uint8_t) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpGetClockSources(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kOscilloscope); }

void ScpSetClockSource(QvHandle handle, uint32_t) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpSetClockSourceFrequency(QvHandle handle, double) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpGetClockSourceFrequenciesEx(QvHandle handle, uint32_t, double*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

uint32_t ScpGetClockOutputs(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kOscilloscope); }

void ScpSetClockOutput(QvHandle handle, uint32_t) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpSetClockOutputFrequency(QvHandle handle, double) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpGetClockOutputFrequenciesEx(QvHandle handle, uint32_t, double*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpSetSampleFrequency(QvHandle handle, double) { notSupported<void>(__func__, handle, kOscilloscope); }

double ScpVerifySampleFrequencyEx(QvHandle handle, double, uint32_t, uint8_t, const uint8_t*, uint16_t) {
  return notSupported<double>(__func__, handle, kOscilloscope);
}

void ScpVerifySampleFrequenciesEx(QvHandle handle, double*, uint32_t, uint32_t, uint32_t, uint8_t, const uint8_t*,
                                  uint16_t) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

uint64_t ScpSetRecordLength(QvHandle handle, uint64_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

uint64_t ScpGetRecordLength(QvHandle handle) { return notSupported<uint64_t>(__func__, handle, kOscilloscope); }

uint64_t ScpGetRecordLengthMaxEx(QvHandle handle, uint32_t, uint8_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

uint64_t ScpVerifyRecordLengthEx(QvHandle handle, uint64_t, uint32_t, uint8_t, const uint8_t*, uint16_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

uint32_t ScpGetSegmentCountMax(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kOscilloscope); }

uint32_t ScpGetSegmentCountMaxEx(QvHandle handle, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpSetSegmentCount(QvHandle handle, uint32_t) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpVerifySegmentCountEx2(QvHandle handle, uint32_t, uint32_t, uint64_t, const uint8_t*, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpSetPreSampleRatio(QvHandle handle, double) { notSupported<void>(__func__, handle, kOscilloscope); }

bool ScpHasTriggerHoldOff(QvHandle handle) { return notSupported<bool>(__func__, handle, kOscilloscope); }

bool ScpHasTriggerHoldOffEx(QvHandle handle, uint32_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

uint64_t ScpGetTriggerHoldOffCountMaxEx(QvHandle handle, uint32_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

void ScpSetTriggerHoldOffCount(QvHandle handle, uint64_t) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpSetTriggerTimeOut(QvHandle handle, double) { notSupported<void>(__func__, handle, kOscilloscope); }

double ScpVerifyTriggerTimeOutEx(QvHandle handle, double, uint32_t, double) {
  return notSupported<double>(__func__, handle, kOscilloscope);
}

bool ScpHasTriggerDelay(QvHandle handle) { return notSupported<bool>(__func__, handle, kOscilloscope); }

void ScpSetTriggerDelay(QvHandle handle, double) { notSupported<void>(__func__, handle, kOscilloscope); }

double ScpVerifyTriggerDelayEx(QvHandle handle, double, uint32_t, double) {
  return notSupported<double>(__func__, handle, kOscilloscope);
}

void ScpStart(QvHandle handle) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpStop(QvHandle handle) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpForceTrigger(QvHandle handle) { notSupported<void>(__func__, handle, kOscilloscope); }

bool ScpIsDataReady(QvHandle handle) { return notSupported<bool>(__func__, handle, kOscilloscope); }

uint64_t ScpGetDataRaw(QvHandle handle, void**, uint16_t, uint64_t, uint64_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

uint64_t ScpGetValidPreSampleCount(QvHandle handle) { return notSupported<uint64_t>(__func__, handle, kOscilloscope); }

bool ScpIsTimeOutTriggered(QvHandle handle) { return notSupported<bool>(__func__, handle, kOscilloscope); }

bool ScpIsForceTriggered(QvHandle handle) { return notSupported<bool>(__func__, handle, kOscilloscope); }

bool ScpTrInIsTriggered(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

void ScpStartConnectionTestEx(QvHandle handle, const uint8_t*, uint16_t) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

void ScpGetConnectionTestData(QvHandle handle, uint8_t*, uint16_t) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

bool ScpChHasTrigger(QvHandle handle, uint16_t ch) {
  return scopeCall(__func__, handle, [&](OscilloscopeFunction& s) { return s.channel(ch).hasTrigger; });
}

uint32_t ScpChGetRangesEx(QvHandle handle, uint16_t, uint64_t, double*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

uint64_t ScpChGetCouplings(QvHandle handle, uint16_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

bool ScpChIsDifferential(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

double ScpChGetImpedance(QvHandle handle, uint16_t) { return notSupported<double>(__func__, handle, kOscilloscope); }

uint32_t ScpChGetBandwidths(QvHandle handle, uint16_t, double*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

uint32_t ScpChGetConnectorType(QvHandle handle, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

bool ScpChHasConnectionTest(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

bool ScpChHasSafeGround(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

double ScpChGetSafeGroundThresholdMin(QvHandle handle, uint16_t) {
  return notSupported<double>(__func__, handle, kOscilloscope);
}

double ScpChGetSafeGroundThresholdMax(QvHandle handle, uint16_t) {
  return notSupported<double>(__func__, handle, kOscilloscope);
}

bool ScpChIsAvailableEx(QvHandle handle, uint16_t, uint32_t, double, uint8_t, const uint8_t*, uint16_t) {
  return notSupported<bool>(__func__, handle, kOscilloscope);
}

void ScpChSetEnabled(QvHandle handle, uint16_t, bool) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpChSetCoupling(QvHandle handle, uint16_t, uint64_t) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpChSetRange(QvHandle handle, uint16_t, double) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpChSetBandwidth(QvHandle handle, uint16_t, double) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpChSetSafeGroundEnabled(QvHandle handle, uint16_t, bool) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpChSetSafeGroundThreshold(QvHandle handle, uint16_t, double) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

bool ScpChGetEnabled(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

uint32_t ScpChGetDataRawType(QvHandle handle, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

int64_t ScpChGetDataRawValueMin(QvHandle handle, uint16_t) {
  return notSupported<int64_t>(__func__, handle, kOscilloscope);
}

int64_t ScpChGetDataRawValueZero(QvHandle handle, uint16_t) {
  return notSupported<int64_t>(__func__, handle, kOscilloscope);
}

int64_t ScpChGetDataRawValueMax(QvHandle handle, uint16_t) {
  return notSupported<int64_t>(__func__, handle, kOscilloscope);
}

bool ScpChIsRangeMaxReachable(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

void ScpChTrSetEnabled(QvHandle handle, uint16_t, bool) { notSupported<void>(__func__, handle, kOscilloscope); }

void ScpChTrSetKind(QvHandle handle, uint16_t, uint64_t) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpChTrGetLevelCount(QvHandle handle, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpChTrSetLevel(QvHandle handle, uint16_t, uint32_t, double) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

uint32_t ScpChTrGetHysteresisCount(QvHandle handle, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpChTrSetHysteresis(QvHandle handle, uint16_t, uint32_t, double) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

uint32_t ScpChTrGetConditions(QvHandle handle, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpChTrSetCondition(QvHandle handle, uint16_t, uint32_t) { notSupported<void>(__func__, handle, kOscilloscope); }

uint32_t ScpChTrGetTimeCount(QvHandle handle, uint16_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

void ScpChTrSetTime(QvHandle handle, uint16_t, uint32_t, double) {
  notSupported<void>(__func__, handle, kOscilloscope);
}

uint64_t ScpChTrGetKindsEx(QvHandle handle, uint16_t, uint32_t) {
  return notSupported<uint64_t>(__func__, handle, kOscilloscope);
}

uint32_t ScpChTrGetConditionsEx(QvHandle handle, uint16_t, uint32_t, uint64_t) {
  return notSupported<uint32_t>(__func__, handle, kOscilloscope);
}

bool ScpChTrIsAvailableEx(QvHandle handle, uint16_t, uint32_t, double, uint8_t, const uint8_t*, const uint8_t*,
                          uint16_t) {
  return notSupported<bool>(__func__, handle, kOscilloscope);
}

double ScpChTrVerifyTimeEx2(QvHandle handle, uint16_t, uint32_t, double, uint32_t, double, uint64_t, uint32_t) {
  return notSupported<double>(__func__, handle, kOscilloscope);
}

bool ScpChTrIsTriggered(QvHandle handle, uint16_t) { return notSupported<bool>(__func__, handle, kOscilloscope); }

}  // extern "C"
