#ifndef ZOLMA_INSTRUMENT_OPENDEVICE_H
#define ZOLMA_INSTRUMENT_OPENDEVICE_H

#include <cstdint>
#include <memory>

#include "instrument/Device.h"

// Opens the listed instrument with this serial number as one device type,
// authenticated by a method mask and a key (null with length 0 for none).
// Returns an Oscilloscope (type 1), a Generator (2) or an I2CHost (4); the
// caller owns it. A negative library status throws its exception with nothing
// opened; any other type closes what was opened and throws
// InvalidValueException.
std::unique_ptr<LibQorvan::Device> openDevice(uint32_t serialNumber, uint32_t deviceType,
                                              uint64_t authenticationMethods, const uint8_t* key,
                                              uint32_t keyLength);

#endif
