#pragma once

#include <cstdint>

#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"

// A generator's settings as its client last sent them; never read back from
// the instrument. Signal type, frequency mode and mode are bit numbers: the
// library takes the mask 1 << n, 0 for a negative n.
struct GeneratorSettings {
    // The sample data a received settings blob carries, in place in the
    // request's payload.
    struct Samples {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    };

    int8_t mode = 0;
    uint64_t burstCount = 0;
    uint64_t burstSampleCount = 0;
    uint64_t burstSegmentCount = 0;
    bool outputOn = false;
    bool outputInvert = false;
    int8_t signalType = 0;
    double amplitude = 0.0;
    bool amplitudeAutoRanging = false;
    // Into the library's list of amplitude ranges.
    uint32_t amplitudeRangeIndex = 0;
    int8_t frequencyMode = 0;
    // One frequency per frequency mode number: slot 0 for 0, slot 1 for 1.
    double frequency[2] = {0.0, 0.0};
    double offset = 0.0;
    double phase = 0.0;
    double symmetry = 0.0;
    double width = 0.0;
    double leadingEdgeTime = 0.0;
    double trailingEdgeTime = 0.0;
    // The number of samples in the sample data of a settings blob.
    uint64_t dataLength = 0;

    // The frequency slot of a frequency mode number (taken as an unsigned
    // byte); null for a number without one, which no frequency may be stored
    // in or read from.
    double* frequencySlot(int8_t frequencyModeNumber);

    // Reads the nested record of a received settings blob (0x507, 0x524),
    // storing each field as it is read; it carries no output invert and one
    // frequency, stored in its frequency mode's slot only once every field has
    // been read. A field past the record's end throws std::out_of_range
    // "DataUnpacker: Out of range", with the fields before it stored.
    Samples unpackReceived(DataUnpacker& record);

    // Appends the sent settings blob of 0x523: every field in declaration
    // order but amplitude auto ranging and the range index; 109 bytes.
    void packReport(DataPacker& packer) const;
};
