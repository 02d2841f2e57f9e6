// I2C: the I2C host.
#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"

using namespace qvsim;

// Functions answering -2 (after the handle checks) are not simulated yet.
extern "C" {

double I2CGetSpeed(QvHandle handle) { return notSupported<double>(__func__, handle, kI2CHost); }

void I2CSetSpeed(QvHandle handle, double) { notSupported<void>(__func__, handle, kI2CHost); }

double I2CVerifySpeed(QvHandle handle, double) { return notSupported<double>(__func__, handle, kI2CHost); }

double I2CGetSpeedMax(QvHandle handle) { return notSupported<double>(__func__, handle, kI2CHost); }

uint32_t I2CGetInternalAddresses(QvHandle handle, uint16_t*, uint32_t) {
  return notSupported<uint32_t>(__func__, handle, kI2CHost);
}

void I2CRead(QvHandle handle, uint16_t, uint8_t*, uint32_t, bool) { notSupported<void>(__func__, handle, kI2CHost); }

void I2CWrite(QvHandle handle, uint16_t, const uint8_t*, uint32_t, bool) {
  notSupported<void>(__func__, handle, kI2CHost);
}

}  // extern "C"
