/*
 * Assembles protocol messages byte by byte: the number writers share one little-endian routine,
 * the counted writers put a u32 length before the raw bytes, and the free functions chain these
 * into a header or a whole message.
 */
#include "tests/system/ByteBuilder.h"

namespace systest {

namespace {

// Lowest byte first, whatever the host's byte order: 0x1234 with width 2 becomes 34 12.
void append(Bytes& bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

ByteBuilder& ByteBuilder::u8(uint8_t value)
{
    append(bytes_, value, 1);
    return *this;
}

ByteBuilder& ByteBuilder::u16(uint16_t value)
{
    append(bytes_, value, 2);
    return *this;
}

ByteBuilder& ByteBuilder::u32(uint32_t value)
{
    append(bytes_, value, 4);
    return *this;
}

ByteBuilder& ByteBuilder::u64(uint64_t value)
{
    append(bytes_, value, 8);
    return *this;
}

// An empty text still writes its count, four zero bytes.
ByteBuilder& ByteBuilder::str(std::string_view text)
{
    u32(static_cast<uint32_t>(text.size()));
    return raw(text);
}

ByteBuilder& ByteBuilder::blob(const Bytes& bytes)
{
    u32(static_cast<uint32_t>(bytes.size()));
    return raw(bytes);
}

ByteBuilder& ByteBuilder::raw(const Bytes& bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteBuilder& ByteBuilder::raw(std::string_view text)
{
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

// The fields add up to 4 + 1 + 1 + 2 + 4 + 4 = 16 bytes. The result is copied out before the
// temporary builder is destroyed.
Bytes header(uint32_t command, uint8_t flags, uint16_t status, uint32_t id, uint32_t payloadSize)
{
    return ByteBuilder().u32(command).u8(flags).u8(0).u16(status).u32(id).u32(payloadSize).bytes();
}

// Takes the size field from the payload, so the two agree; a test that needs a wrong size has to
// call header itself.
Bytes message(uint32_t command, uint8_t flags, uint16_t status, uint32_t id, const Bytes& payload)
{
    return ByteBuilder().raw(header(command, flags, status, id, static_cast<uint32_t>(payload.size()))).raw(payload);
}

} // namespace systest
