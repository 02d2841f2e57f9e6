#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace systest {

using Bytes = std::vector<uint8_t>;

// Writes the bytes a test expects or sends, little-endian, field by field as
// the protocol lays them out.
class ByteBuilder {
public:
    ByteBuilder& u8(uint8_t value);
    ByteBuilder& u16(uint16_t value);
    ByteBuilder& u32(uint32_t value);
    ByteBuilder& u64(uint64_t value);
    // u32 byte count, then the bytes.
    ByteBuilder& str(std::string_view text);
    ByteBuilder& blob(const Bytes& bytes);
    // The bytes as they are, without a count.
    ByteBuilder& raw(const Bytes& bytes);
    ByteBuilder& raw(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }

private:
    Bytes bytes_;
};

// The 16-byte header: command, flags, reserved 0, status, id, payload size.
Bytes header(uint32_t command, uint8_t flags, uint16_t status, uint32_t id, uint32_t payloadSize);
// A whole message: that header for the payload, then the payload.
Bytes message(uint32_t command, uint8_t flags, uint16_t status, uint32_t id, const Bytes& payload);

} // namespace systest
