// I2C: the I2C host.
#include <span>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"
#include "simulator/TwoCall.h"

using namespace qvsim;

namespace {

// A set call that had to change the value it was given: no error.
constexpr int32_t kValueChanged = 1;

// A call on the I2C host of a usable I2C host handle.
template <typename Body>
auto hostCall(const char* function, QvHandle handle, Body&& body) noexcept {
  return lockedCall(function, [&] { return body(*Library::instance().usable(handle, kI2CHost).instrument().i2cHost()); });
}

// The transfer's bytes; a null buffer only probes, with length 0 (-4 else).
template <typename Byte>
std::span<Byte> transferBytes(Byte* buffer, uint32_t length) {
  if (buffer == nullptr && length != 0) throw StatusError(status::kInvalidValue);
  return {buffer, buffer == nullptr ? 0 : length};
}

}  // namespace

extern "C" {

double I2CGetSpeed(QvHandle handle) {
  return hostCall(__func__, handle, [](I2CHostFunction& h) { return h.speed(); });
}

void I2CSetSpeed(QvHandle handle, double speed) {
  hostCall(__func__, handle, [&](I2CHostFunction& h) {
    if (h.setSpeed(speed)) setLastStatus(kValueChanged);
  });
}

double I2CVerifySpeed(QvHandle handle, double speed) {
  return hostCall(__func__, handle, [&](I2CHostFunction&) { return I2CHostFunction::verifySpeed(speed); });
}

double I2CGetSpeedMax(QvHandle handle) {
  return hostCall(__func__, handle, [](I2CHostFunction&) { return I2CHostFunction::kSpeeds.back(); });
}

uint32_t I2CGetInternalAddresses(QvHandle handle, uint16_t* buffer, uint32_t count) {
  return hostCall(__func__, handle, [&](I2CHostFunction&) {
    return copyArray(std::span<const uint16_t>(I2CHostFunction::kInternalAddresses), buffer, count);
  });
}

// The stop flag makes no difference to the simulated slaves.
void I2CRead(QvHandle handle, uint16_t address, uint8_t* buffer, uint32_t length, bool) {
  hostCall(__func__, handle, [&](I2CHostFunction& h) { h.read(address, transferBytes(buffer, length)); });
}

void I2CWrite(QvHandle handle, uint16_t address, const uint8_t* buffer, uint32_t length, bool) {
  hostCall(__func__, handle, [&](I2CHostFunction& h) { h.write(address, transferBytes(buffer, length)); });
}

}  // extern "C"
