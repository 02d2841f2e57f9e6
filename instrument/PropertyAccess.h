#ifndef ZOLMA_INSTRUMENT_PROPERTYACCESS_H
#define ZOLMA_INSTRUMENT_PROPERTYACCESS_H

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "instrument/Device.h"
#include "instrument/Object.h"

// Reads the 32-bit property `id` of an object through the library's generic
// property call; a null object passes handle 0. A failed call throws
// objIOFailure(id); the library's status is not consulted.
uint32_t objIO(const LibQorvan::Object* object, uint32_t id, const void* input = nullptr,
               uint32_t inputSize = 0);

// The error of a failed generic property call: "ObjIO <id> failed".
std::runtime_error objIOFailure(uint32_t id);

// The instrument's verify data, opaque bytes; empty when it has none. Throws
// objIOFailure(78) when the size cannot be read and std::runtime_error
// "Failed to get verify data" when the data cannot.
std::vector<uint8_t> getVerifyData(const LibQorvan::Device& device);

// The mask of authentication methods with which the listed instrument with
// this serial number can be opened, all 64 bits. Throws the library's status
// exceptions.
uint64_t getAuthenticationMethods(uint32_t serialNumber);

#endif
