#pragma once

#include <cstdint>

#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"

// The scope-wide settings a client last stored; all zero until it stores
// some. The i8 fields are bit numbers: 1 << (n mod 32) in the library's
// 32-bit masks, none (mask 0) for a negative n.
struct OscilloscopeSettings {
    // The wire record's length.
    static constexpr uint32_t wireSize = 72;

    int8_t measureMode = 0;
    int8_t clockSource = 0;
    double clockSourceFrequency = 0.0;
    int8_t clockOutput = 0;
    double clockOutputFrequency = 0.0;
    uint8_t resolution = 0;
    double sampleFrequency = 0.0;
    uint64_t recordLength = 0;
    uint32_t segmentCount = 0;
    double preSampleRatio = 0.0;
    uint64_t triggerHoldOffCount = 0;
    double triggerTimeOut = 0.0;
    double triggerDelay = 0.0;

    // Reads the fields in their wire order from a settings blob, storing
    // each as it is read: a blob too short for a field throws
    // std::out_of_range "DataUnpacker: Out of range" and leaves the fields
    // before it changed. Bytes after the last field are not read.
    void read(DataUnpacker& blob);
    // Appends the record as a blob of wireSize bytes.
    void write(DataPacker& packer) const;
};
