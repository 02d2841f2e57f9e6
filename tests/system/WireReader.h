#pragma once

#include "tests/system/ByteBuilder.h"

#include <cstdint>
#include <string>

namespace systest {

// Reads the fields of a received payload, little-endian; a read past the end
// throws std::out_of_range, so a short reply fails the test that reads it.
class WireReader {
public:
    explicit WireReader(const Bytes& bytes) : bytes_(bytes) {}

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    // u32 count, then that many bytes.
    std::string str();
    Bytes blob();
    Bytes bytes(size_t count);

    size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return remaining() == 0; }

private:
    uint64_t take(int width);
    void require(size_t count) const;

    const Bytes& bytes_;
    size_t position_ = 0;
};

} // namespace systest
