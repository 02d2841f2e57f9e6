#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Converts 16 UUID bytes in place between the in-memory GUID layout and the
// RFC 4122 byte order of the wire: swaps the 32-bit field and the two 16-bit
// fields, leaves the last 8 bytes. The same call converts in either direction.
void swapUuidByteOrder(uint8_t* bytes);

// A 16-byte UUID in the GUID layout: u32 data1, u16 data2, u16 data3 in host
// byte order, then 8 bytes data4. A default Uuid is the nil UUID.
class Uuid {
public:
    static constexpr size_t byteSize = 16;

    Uuid() = default;
    Uuid(const Uuid&) = default;
    Uuid& operator=(const Uuid&) = default;

    // Replaces the value with a new random (version 4) UUID.
    void generate();
    // A new generated UUID.
    static std::unique_ptr<Uuid> create();

    // Parses the 8-4-4-4-12 hexadecimal form (either case, no braces);
    // false for an empty or malformed text.
    bool fromString(const std::string& text);
    // The lower-case 8-4-4-4-12 form.
    std::string toString() const;

    bool isNil() const;
    bool operator==(const Uuid& other) const;
    bool operator!=(const Uuid& other) const { return !(*this == other); }

    // The 16 bytes in GUID layout.
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(&m_guid); }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(&m_guid); }

private:
    struct Guid {
        uint32_t data1 = 0;
        uint16_t data2 = 0;
        uint16_t data3 = 0;
        uint8_t data4[8] = {};
    };
    static_assert(sizeof(Guid) == byteSize);

    Guid m_guid;
};
