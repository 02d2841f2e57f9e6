/*
 * Converts between the GUID layout held in memory and the byte order that libuuid works in,
 * swapping on the way in and on the way out.
 */
#include "platform/Uuid.h"

#include <algorithm>
#include <cstring>
#include <uuid/uuid.h>

void swapUuidByteOrder(uint8_t* bytes)
{
    // Bytes 00 11 22 33 44 55 66 77 become 33 22 11 00 55 44 77 66; a second call restores them.
    std::reverse(bytes, bytes + 4);
    std::reverse(bytes + 4, bytes + 6);
    std::reverse(bytes + 6, bytes + 8);
}

// libuuid works in the RFC 4122 byte order; the value is kept in GUID layout.

void Uuid::generate()
{
    uuid_t rfc;
    uuid_generate_random(rfc);
    std::memcpy(data(), rfc, byteSize);
    swapUuidByteOrder(data());
}

std::unique_ptr<Uuid> Uuid::create()
{
    auto uuid = std::make_unique<Uuid>();
    uuid->generate();
    return uuid;
}

bool Uuid::fromString(const std::string& text)
{
    // Parsed into a local first, so a malformed text leaves the old value unchanged.
    uuid_t rfc;
    if (text.empty() || text.size() != 36 || uuid_parse(text.c_str(), rfc) != 0)
        return false;
    std::memcpy(data(), rfc, byteSize);
    swapUuidByteOrder(data());
    return true;
}

std::string Uuid::toString() const
{
    uuid_t rfc;
    // The swap works in place, so it is done on a copy.
    std::memcpy(rfc, data(), byteSize);
    swapUuidByteOrder(rfc);
    // 36 characters and the terminating null.
    char text[37];
    uuid_unparse_lower(rfc, text);
    return text;
}

bool Uuid::isNil() const
{
    return *this == Uuid();
}

bool Uuid::operator==(const Uuid& other) const
{
    return std::memcmp(data(), other.data(), byteSize) == 0;
}
