#pragma once

#include "tests/system/ByteBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// One received message: its header and the first bytes of its payload; the
// rest of the payload is read and dropped, as a client that only counts.
struct Received {
    uint32_t command = 0;
    uint8_t flags = 0;
    uint16_t status = 0;
    uint32_t id = 0;
    uint32_t payloadSize = 0;
    systest::Bytes head;

    uint8_t kind() const { return flags >> 6; }
    // The 32-bit number at this offset of the payload; 0 beyond the head.
    uint32_t u32At(size_t offset) const
    {
        uint32_t value = 0;
        if (offset + 4 <= head.size())
            std::memcpy(&value, head.data() + offset, 4);
        return value;
    }
};

} // namespace bench
