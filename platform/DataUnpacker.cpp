/*
 * Decodes scalars and count-prefixed fields from a byte range that must outlive the reader and its
 * nested readers. Scalars pass through copyOut; counted fields start at peekCount, and strings and
 * UUIDs build on getBlob. Each read advances one position, so fields must be taken in the order
 * they lie.
 */
#include "platform/DataUnpacker.h"

#include <cstring>
#include <stdexcept>

DataUnpacker::DataUnpacker(const void* data, uint64_t size)
    : m_data(static_cast<const uint8_t*>(data))
    , m_size(size)
{
}

// Written so that no sum can wrap: position <= size always holds.
void DataUnpacker::checkRange(uint64_t size, uint64_t position, uint64_t n)
{
    // The position test comes first because size - position would wrap if position were larger.
    // With size 10 and position 8, n = 3 exceeds the 2 bytes left and throws.
    if (position > size || n > size - position)
        throw std::out_of_range("DataUnpacker: Out of range");
}

void DataUnpacker::copyOut(void* target, uint64_t n)
{
    checkRange(m_size, m_position, n);
    if (n != 0)
        std::memcpy(target, m_data + m_position, n);
    m_position += n;
}

uint32_t DataUnpacker::peekCount() const
{
    uint32_t count;
    checkRange(m_size, m_position, sizeof count);
    std::memcpy(&count, m_data + m_position, sizeof count);
    return count;
}

// Counted fields check the count and every byte it counts before they move,
// so a failing read leaves the reader where it was.

DataUnpacker DataUnpacker::getBlob()
{
    const uint32_t n = peekCount();
    checkRange(m_size, m_position + 4, n);
    DataUnpacker record(m_data + m_position + 4, n);
    m_position += 4 + uint64_t{n};
    return record;
}

std::string DataUnpacker::getString()
{
    DataUnpacker text = getBlob();
    return std::string(reinterpret_cast<const char*>(text.m_data), text.m_size);
}

void DataUnpacker::getBits(std::vector<bool>& bits)
{
    const uint32_t n = peekCount();
    // Rounds up to whole bytes: 9 bits take (9 + 7) / 8 = 2.
    const uint64_t byteCount = (uint64_t{n} + 7) / 8;
    checkRange(m_size, m_position + 4, byteCount);
    const uint8_t* bytes = m_data + m_position + 4;
    bits.resize(n);
    // Bits run from the highest of each byte down: i = 9 tests 0x40 in bytes[1].
    for (uint64_t i = 0; i < n; ++i)
        bits[i] = (bytes[i / 8] & (0x80 >> (i % 8))) != 0;
    m_position += 4 + byteCount;
}

void DataUnpacker::getVector(std::vector<double>& values)
{
    const uint32_t n = peekCount();
    const uint64_t byteCount = uint64_t{n} * sizeof(double);
    checkRange(m_size, m_position + 4, byteCount);
    // Resizing after the check keeps an oversized count from allocating memory.
    values.resize(n);
    if (n != 0)
        std::memcpy(values.data(), m_data + m_position + 4, byteCount);
    m_position += 4 + byteCount;
}

void DataUnpacker::getUuid(Uuid& uuid)
{
    DataUnpacker field = getBlob();
    if (field.m_size != Uuid::byteSize)
        throw std::length_error("Invalid UUID size");
    std::memcpy(uuid.data(), field.m_data, Uuid::byteSize);
    swapUuidByteOrder(uuid.data());
}
