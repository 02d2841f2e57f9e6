/*
 * Simulates an I2C host and the devices on its bus in memory. Both transfer directions first pass
 * one shared check, which throws before any state is touched, so the switches after it meet only
 * the three devices that answer. The expander byte, the EEPROM and its pointer carry over from one
 * transfer to the next until a reset.
 */
#include "simulator/I2CHostFunction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "simulator/StatusError.h"

namespace qvsim {

namespace {

constexpr int32_t kInternalAddress = -12;
constexpr int32_t kBitErrorStatus = -14;
constexpr int32_t kNoAcknowledge = -15;

// The sensor's reading: 25.5 degrees as a big-endian 9-bit value.
constexpr uint8_t kTemperature[2] = {0x19, 0x80};

}  // namespace

I2CHostFunction::I2CHostFunction() : InstrumentFunction(kI2CHost) { I2CHostFunction::reset(); }

void I2CHostFunction::reset() {
  speed_ = 100e3;
  expander_ = 0xFF;
  // Each cell starts out holding its own address, so a read shows where the pointer stood.
  std::iota(eeprom_.begin(), eeprom_.end(), uint8_t{0});
  eepromPointer_ = 0;
}

double I2CHostFunction::verifySpeed(double speed) {
  if (!std::isfinite(speed) || speed <= 0.0) throw StatusError(status::kInvalidValue);
  // Finds the first speed above the request, so the entry before it is the answer: 250e3 finds
  // 400e3 and gives 100e3, while 400e3 finds 1e6 and stays 400e3.
  const auto above = std::upper_bound(kSpeeds.begin(), kSpeeds.end(), speed);
  return above == kSpeeds.begin() ? kSpeeds.front() : *(above - 1);
}

bool I2CHostFunction::setSpeed(double speed) {
  speed_ = verifySpeed(speed);
  return speed_ != speed;
}

void I2CHostFunction::checkTransfer(uint16_t address, size_t length) {
  if (length > kMaxTransferLength) throw StatusError(status::kInvalidValue);
  if (std::find(kInternalAddresses.begin(), kInternalAddresses.end(), address) != kInternalAddresses.end())
    throw StatusError(kInternalAddress);
  switch (address) {
    case kExpander:
    case kTemperatureSensor:
    case kEeprom:
      return;
    case kBitError:
      throw StatusError(kBitErrorStatus);
    default:
      throw StatusError(kNoAcknowledge);
  }
}

void I2CHostFunction::write(uint16_t address, std::span<const uint8_t> data) {
  checkTransfer(address, data.size());
  // A probe ends here; front() and back() need at least one byte.
  if (data.empty()) return;
  switch (address) {
    case kExpander:
      // The outputs take each byte in turn; the last one stays.
      expander_ = data.back();
      break;
    case kEeprom:
      // The first byte addresses the memory, the others are stored from there.
      eepromPointer_ = data.front();
      // Writing {0xFF, 1, 2} stores 1 at 255 and 2 at 0 and leaves the pointer at 1. A single byte
      // only moves the pointer, which sets up a following read.
      for (const uint8_t byte : data.subspan(1)) eeprom_[eepromPointer_++] = byte;
      break;
    default:  // the sensor takes writes and ignores them
      break;
  }
}

void I2CHostFunction::read(uint16_t address, std::span<uint8_t> data) {
  checkTransfer(address, data.size());
  switch (address) {
    case kExpander:
      std::fill(data.begin(), data.end(), expander_);
      break;
    case kTemperatureSensor:
      for (size_t i = 0; i < data.size(); ++i) data[i] = kTemperature[i % 2];
      break;
    default:  // the EEPROM
      for (uint8_t& byte : data) byte = eeprom_[eepromPointer_++];
      break;
  }
}

}  // namespace qvsim
