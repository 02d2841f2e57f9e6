#pragma once

#include "tests/system/ByteBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace systest {

// What a device-list entry of the server must say about one instrument of the
// simulated library, written out from the library's own description.
struct ListedInstrument {
    uint32_t serial = 0;
    uint32_t product = 0;
    // The names after the names rule: full name less the suffix, the
    // shortest name, the short name less its first (shortest length) characters.
    std::string prefix;
    std::string shortest;
    std::string suffix;
    uint64_t driver = 0;
    uint64_t recommendedDriver = 0;
    uint64_t firmware = 0;
    uint32_t calibration = 0;
    uint32_t types = 0;
    uint64_t methods = 0; // as sent: 1 stays 1, else bit 0 cleared
    uint32_t canOpen = 0;
    Bytes contained = ByteBuilder().u32(0); // u32 length and the contained block
};

constexpr uint32_t kVendor = 0x5156;
constexpr uint64_t kDriver = 0x0003000100000000;      // 3.1.0.0
constexpr uint64_t kRecommended = 0x0003000200000000; // 3.2.0.0
constexpr uint32_t kCalibrationDate = 0x07E8030F;     // 2024-03-15

// The instrument as the server lists it while nothing holds it; throws for a
// serial number the table does not know.
ListedInstrument simulatedInstrument(uint32_t serial);
// The serial numbers that the server lists at start, in list order.
const std::vector<uint32_t>& servedAtStart();

// The bytes of the entry, as in the 0x207 reply (without its length) and as
// the payload of event 0x205.
Bytes deviceListEntry(const ListedInstrument& instrument);

} // namespace systest
