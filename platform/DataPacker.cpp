/*
 * Builds a payload by appending to one byte vector; fields of variable length write a u32 count
 * first and their content after it. putRaw copies memory as it lies, so numbers come out
 * little-endian because the host is.
 */
#include "platform/DataPacker.h"

#include <stdexcept>

DataPacker::DataPacker(size_t reserve)
{
    m_bytes.reserve(reserve);
}

void DataPacker::putRaw(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

// Counts travel as u32; a longer field could not be read back.
void DataPacker::putCount(size_t count)
{
    if (count > UINT32_MAX)
        throw std::length_error("DataPacker: field too long");
    putUInt32(static_cast<uint32_t>(count));
}

void DataPacker::putBlob(const void* data, uint32_t size)
{
    // An empty blob is its count alone, so data may then be null.
    putUInt32(size);
    if (size != 0)
        putRaw(data, size);
}

void DataPacker::putBlob(const DataPacker& record)
{
    putCount(record.m_bytes.size());
    putRaw(record.m_bytes.data(), record.m_bytes.size());
}

void DataPacker::putString(std::string_view text)
{
    putCount(text.size());
    putRaw(text.data(), text.size());
}

void DataPacker::putVector(const std::vector<double>& values)
{
    putCount(values.size());
    putRaw(values.data(), values.size() * sizeof(double));
}

void DataPacker::putBits(const std::vector<bool>& bits)
{
    putCount(bits.size());
    size_t start = m_bytes.size();
    // Ten bits take two zeroed bytes; bit 9 then sets 0x40 in the second.
    m_bytes.resize(start + (bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i])
            m_bytes[start + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
}

void DataPacker::putUuid(const Uuid& uuid)
{
    uint8_t bytes[Uuid::byteSize];
    // The swap works in place, so it gets a copy and the caller's UUID stays unchanged.
    std::copy(uuid.data(), uuid.data() + Uuid::byteSize, bytes);
    swapUuidByteOrder(bytes);
    putBlob(bytes, Uuid::byteSize);
}
