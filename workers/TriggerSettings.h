#pragma once

#include <cstdint>

#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"

// The stored settings of one trigger input or output of a device, one element
// per input (output) in the device's order, all zero until a client stores
// others. A bit number n stands for the library's 64-bit mask 1 << (n mod 64);
// a negative n for mask 0.
struct TriggerInputSetting {
    bool enabled = false;
    int8_t kind = 0;
};

struct TriggerOutputSetting {
    bool enabled = false;
    int8_t event = 0;
};

// The wire element of one setting, the same for inputs and outputs: a blob of
// u8 enabled and i8 bit number. A longer blob's further bytes are skipped; a
// blob shorter than 2 bytes, or one that passes the end of its reader, throws
// std::out_of_range "DataUnpacker: Out of range".
struct TriggerSettingElement {
    bool enabled;
    int8_t bitNumber;

    static TriggerSettingElement read(DataUnpacker& unpacker);
    // Always of length 2.
    void write(DataPacker& packer) const;
};
