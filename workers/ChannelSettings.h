#pragma once

#include <array>
#include <cstdint>

#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"

// The settings a client last stored for one oscilloscope channel; all zero
// until it stores some. coupling and triggerKind are bit numbers of the
// library's 64-bit masks, triggerCondition one of a 32-bit mask (a negative
// number: mask 0).
struct ChannelSettings {
    // The wire record's length.
    static constexpr uint32_t wireSize = 69;

    bool enabled = false;
    double bandwidth = 0.0;
    int8_t coupling = 0;
    double range = 0.0;
    bool triggerEnabled = false;
    int8_t triggerKind = 0;
    std::array<double, 2> triggerLevels{};
    std::array<double, 2> triggerHysteresises{};
    int8_t triggerCondition = 0;
    std::array<double, 2> triggerTimes{};

    // Reads the fields in their wire order from a channel blob, storing each
    // as it is read (any non-zero flag byte as true): a blob too short for a
    // field throws std::out_of_range "DataUnpacker: Out of range" and leaves
    // the fields before it changed. Bytes after the last field are not read.
    void read(DataUnpacker& blob);
    // Appends the record as a blob of wireSize bytes.
    void write(DataPacker& packer) const;
};
