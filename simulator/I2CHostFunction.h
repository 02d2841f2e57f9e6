#ifndef ZOLMA_SIMULATOR_I2CHOSTFUNCTION_H
#define ZOLMA_SIMULATOR_I2CHOSTFUNCTION_H

#include <array>
#include <cstdint>
#include <span>

#include "simulator/InstrumentDescription.h"
#include "simulator/InstrumentFunction.h"

namespace qvsim {

// The I2C host of an instrument, with the bus it drives: an I/O expander at
// 0x20, a temperature sensor at 0x48, a 256-byte EEPROM at 0x50 and a device
// at 0x7E that answers every transfer with a bit error. The host's own
// addresses 0x2C and 0x2D cannot be used on the bus; no one acknowledges any
// other address. Errors are thrown as StatusError.
class I2CHostFunction : public InstrumentFunction {
 public:
  // The bus speeds the host supports, ascending, in Hz.
  static constexpr std::array<double, 4> kSpeeds = {10e3, 100e3, 400e3, 1e6};
  static constexpr std::array<uint16_t, 2> kInternalAddresses = {0x2C, 0x2D};
  // The longest transfer the host takes, in bytes.
  static constexpr uint32_t kMaxTransferLength = 65536;

  I2CHostFunction();

  void reset() override;

  double speed() const { return speed_; }
  // Sets the speed that verifySpeed gives for `speed`; true when that is not
  // `speed` itself.
  bool setSpeed(double speed);
  // The highest supported speed not above `speed`, the lowest when `speed`
  // is below all; -4 for NaN, an infinity or a speed not above 0.
  static double verifySpeed(double speed);

  // One transfer to `address`: `data` is written to the slave, or filled from
  // it. An empty transfer only probes the address. Nothing changes when the
  // transfer fails.
  void write(uint16_t address, std::span<const uint8_t> data);
  void read(uint16_t address, std::span<uint8_t> data);

 private:
  static constexpr uint16_t kExpander = 0x20;
  static constexpr uint16_t kTemperatureSensor = 0x48;
  static constexpr uint16_t kEeprom = 0x50;
  static constexpr uint16_t kBitError = 0x7E;

  // Throws the status of a transfer of `length` bytes to `address` that no
  // slave can serve.
  static void checkTransfer(uint16_t address, size_t length);

  double speed_ = 100e3;
  uint8_t expander_ = 0xFF;
  std::array<uint8_t, 256> eeprom_{};
  uint8_t eepromPointer_ = 0;  // wraps at 256 by its width
};

}  // namespace qvsim

#endif
