#pragma once

#include <cstdint>

#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"

// The wire element of one trigger input or output setting: a blob of u8
// enabled and i8 bit number (kind or event). A longer blob's further bytes
// are skipped; a blob shorter than 2 bytes, or one that passes the end of its
// reader, throws std::out_of_range "DataUnpacker: Out of range".
struct TriggerSettingElement {
    bool enabled;
    int8_t bitNumber;

    static TriggerSettingElement read(DataUnpacker& unpacker);
    // Always of length 2.
    void write(DataPacker& packer) const;
};
