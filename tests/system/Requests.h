#pragma once

#include "tests/system/ByteBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace systest {

// Request payloads, written out field by field.

// The payload of 0x102-0x104: serial number, bit number of the
// authentication method, key.
Bytes openPayload(uint32_t serial, uint8_t method = 0, const std::string& key = "");

// The 0x40A settings of an oscilloscope, 20001 unless said otherwise: the
// channels enabled as given (the first at range 8 with its rising-edge
// trigger at mid range when asked, for a block measurement), every trigger
// input and output off. The measure mode as its bit number: 0 stream, 1 block.
Bytes scopeSettings(int8_t measureModeBit, double sampleFrequency, uint64_t recordLength, bool channelTrigger,
                    const std::vector<bool>& enabled = {true, false}, int triggerPorts = 1, uint8_t resolution = 8);

} // namespace systest
