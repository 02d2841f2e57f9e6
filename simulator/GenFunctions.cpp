// Gen: the generator.
#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"

using namespace qvsim;

// Functions answering -2 (after the handle checks) are not simulated yet.
extern "C" {

void GenSetDataRawEx(QvHandle handle, const void*, uint64_t, uint32_t, uint32_t) {
  notSupported<void>(__func__, handle, kGenerator);
}

uint32_t GenGetDataRawType(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kGenerator); }

void GenSetSignalType(QvHandle handle, uint32_t) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetAmplitudeAutoRanging(QvHandle handle, bool) { notSupported<void>(__func__, handle, kGenerator); }

uint32_t GenGetAmplitudeRanges(QvHandle handle, double*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kGenerator);
}

void GenSetAmplitudeRange(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

double GenGetAmplitudeRange(QvHandle handle) { return notSupported<double>(__func__, handle, kGenerator); }

void GenSetAmplitude(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetFrequencyMode(QvHandle handle, uint32_t) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetFrequency(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetOffset(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetPhase(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetSymmetry(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetWidth(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetLeadingEdgeTime(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetTrailingEdgeTime(QvHandle handle, double) { notSupported<void>(__func__, handle, kGenerator); }

bool GenHasPhaseEx(QvHandle handle, uint32_t) { return notSupported<bool>(__func__, handle, kGenerator); }

bool GenHasEdgeTimeEx(QvHandle handle, uint32_t) { return notSupported<bool>(__func__, handle, kGenerator); }

void GenSetMode(QvHandle handle, uint64_t) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetBurstCount(QvHandle handle, uint64_t) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetBurstSampleCount(QvHandle handle, uint64_t) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetBurstSegmentCount(QvHandle handle, uint64_t) { notSupported<void>(__func__, handle, kGenerator); }

void GenStart(QvHandle handle) { notSupported<void>(__func__, handle, kGenerator); }

void GenStop(QvHandle handle) { notSupported<void>(__func__, handle, kGenerator); }

bool GenIsRunning(QvHandle handle) { return notSupported<bool>(__func__, handle, kGenerator); }

bool GenIsBurstActive(QvHandle handle) { return notSupported<bool>(__func__, handle, kGenerator); }

bool GenIsControllable(QvHandle handle) { return notSupported<bool>(__func__, handle, kGenerator); }

uint64_t GenGetMode(QvHandle handle) { return notSupported<uint64_t>(__func__, handle, kGenerator); }

void GenSetOutputOn(QvHandle handle, bool) { notSupported<void>(__func__, handle, kGenerator); }

void GenSetOutputInvert(QvHandle handle, bool) { notSupported<void>(__func__, handle, kGenerator); }

uint32_t GenGetStatus(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kGenerator); }

double GenVerifyAmplitudeEx(QvHandle handle, double, uint32_t, uint32_t, double) {
  return notSupported<double>(__func__, handle, kGenerator);
}

double GenVerifyFrequencyEx2(QvHandle handle, double, uint32_t, uint32_t, uint64_t, double) {
  return notSupported<double>(__func__, handle, kGenerator);
}

double GenVerifyOffsetEx(QvHandle handle, double, uint32_t, double) {
  return notSupported<double>(__func__, handle, kGenerator);
}

double GenVerifyPhaseEx(QvHandle handle, double, uint32_t) {
  return notSupported<double>(__func__, handle, kGenerator);
}

double GenVerifySymmetryEx(QvHandle handle, double, uint32_t) {
  return notSupported<double>(__func__, handle, kGenerator);
}

uint64_t GenVerifyDataLengthEx(QvHandle handle, uint64_t, uint32_t) {
  return notSupported<uint64_t>(__func__, handle, kGenerator);
}

double GenVerifyWidthEx(QvHandle handle, double, uint32_t, double) {
  return notSupported<double>(__func__, handle, kGenerator);
}

uint64_t GenVerifyBurstSegmentCountEx(QvHandle handle, uint64_t, uint64_t, uint32_t, uint32_t, double, uint64_t) {
  return notSupported<uint64_t>(__func__, handle, kGenerator);
}

double GenVerifyLeadingEdgeTimeEx(QvHandle handle, double, uint32_t, double, double, double, double) {
  return notSupported<double>(__func__, handle, kGenerator);
}

double GenVerifyTrailingEdgeTimeEx(QvHandle handle, double, uint32_t, double, double, double, double) {
  return notSupported<double>(__func__, handle, kGenerator);
}

uint32_t GenGetConnectorType(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kGenerator); }

bool GenIsDifferential(QvHandle handle) { return notSupported<bool>(__func__, handle, kGenerator); }

double GenGetImpedance(QvHandle handle) { return notSupported<double>(__func__, handle, kGenerator); }

uint8_t GenGetResolution(QvHandle handle) { return notSupported<uint8_t>(__func__, handle, kGenerator); }

uint64_t GenGetModesNative(QvHandle handle) { return notSupported<uint64_t>(__func__, handle, kGenerator); }

void GenGetBurstCountMinMaxEx(QvHandle handle, uint64_t, uint64_t*, uint64_t*) {
  notSupported<void>(__func__, handle, kGenerator);
}

void GenGetBurstSampleCountMinMaxEx(QvHandle handle, uint64_t, uint64_t*, uint64_t*) {
  notSupported<void>(__func__, handle, kGenerator);
}

uint32_t GenGetSignalTypes(QvHandle handle) { return notSupported<uint32_t>(__func__, handle, kGenerator); }

void GenGetAmplitudeMinMaxEx(QvHandle handle, uint32_t, double*, double*) {
  notSupported<void>(__func__, handle, kGenerator);
}

void GenGetOffsetMinMaxEx(QvHandle handle, uint32_t, double*, double*) {
  notSupported<void>(__func__, handle, kGenerator);
}

void GenGetPhaseMinMaxEx(QvHandle handle, uint32_t, double*, double*) {
  notSupported<void>(__func__, handle, kGenerator);
}

void GenGetSymmetryMinMaxEx(QvHandle handle, uint32_t, double*, double*) {
  notSupported<void>(__func__, handle, kGenerator);
}

void GenGetDataLengthMinMaxEx(QvHandle handle, uint32_t, uint64_t*, uint64_t*) {
  notSupported<void>(__func__, handle, kGenerator);
}

uint32_t GenGetFrequencyModesEx(QvHandle handle, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kGenerator);
}

void GenGetFrequencyMinMaxEx(QvHandle handle, uint32_t, uint32_t, double*, double*) {
  notSupported<void>(__func__, handle, kGenerator);
}

double GenGetOutputValueMin(QvHandle handle) { return notSupported<double>(__func__, handle, kGenerator); }

double GenGetOutputValueMax(QvHandle handle) { return notSupported<double>(__func__, handle, kGenerator); }

bool GenHasOutputInvert(QvHandle handle) { return notSupported<bool>(__func__, handle, kGenerator); }

}  // extern "C"
