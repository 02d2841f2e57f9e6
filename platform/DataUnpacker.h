#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Uuid.h"

// Reads a message payload or a nested record over bytes it does not own.
// Every read checks its range first: a read that would pass the end throws
// std::out_of_range "DataUnpacker: Out of range" and leaves the position as
// it was.
class DataUnpacker {
public:
    DataUnpacker(const void* data, uint64_t size);

    uint8_t getUInt8() { return getScalar<uint8_t>(); }
    int8_t getInt8() { return getScalar<int8_t>(); }
    bool getBool() { return getUInt8() != 0; }
    uint16_t getUInt16() { return getScalar<uint16_t>(); }
    int16_t getInt16() { return getScalar<int16_t>(); }
    uint32_t getUInt32() { return getScalar<uint32_t>(); }
    int32_t getInt32() { return getScalar<int32_t>(); }
    uint64_t getUInt64() { return getScalar<uint64_t>(); }
    int64_t getInt64() { return getScalar<int64_t>(); }
    double getDouble() { return getScalar<double>(); }

    // A u32 count and a nested record of exactly that many bytes, read through
    // the returned reader; the outer position moves past all of them.
    DataUnpacker getBlob();
    std::string getString();
    // A bit vector; bits is changed only when the whole field is present.
    void getBits(std::vector<bool>& bits);
    // A vector of f64; values is changed only when the whole field is present.
    void getVector(std::vector<double>& values);
    // A UUID field; a count other than 16 throws std::length_error
    // "Invalid UUID size" after moving past the counted bytes.
    void getUuid(Uuid& uuid);

    // A bit index: the single-bit mask 1 << n (n modulo the width), or 0 for
    // a negative n.
    uint32_t getBitMask32() { return bitMask32(getInt8()); }
    uint64_t getBitMask64() { return bitMask64(getInt8()); }
    static uint32_t bitMask32(int8_t n) { return n < 0 ? 0 : uint32_t{1} << (n % 32); }
    static uint64_t bitMask64(int8_t n) { return n < 0 ? 0 : uint64_t{1} << (n % 64); }

    // Throws std::out_of_range when n bytes from position pass size.
    static void checkRange(uint64_t size, uint64_t position, uint64_t n);

    // The reader's first byte: with size(), the raw bytes of a blob.
    const uint8_t* data() const { return m_data; }
    uint64_t position() const { return m_position; }
    uint64_t size() const { return m_size; }
    uint64_t remaining() const { return m_size - m_position; }

private:
    template <typename T>
    T getScalar();
    // The u32 count that opens a field, checked but not consumed.
    uint32_t peekCount() const;
    void copyOut(void* target, uint64_t n);

    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_position = 0;
};

template <typename T>
T DataUnpacker::getScalar()
{
    T value;
    copyOut(&value, sizeof value);
    return value;
}
