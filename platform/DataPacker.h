#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Uuid.h"

// Writes a message payload: little-endian fields appended without padding.
class DataPacker {
public:
    DataPacker() = default;
    // Reserves capacity up front for payloads known to be large.
    explicit DataPacker(size_t reserve);

    void putUInt8(uint8_t value) { m_bytes.push_back(value); }
    void putInt8(int8_t value) { m_bytes.push_back(static_cast<uint8_t>(value)); }
    void putBool(bool value) { m_bytes.push_back(value ? 1 : 0); }
    void putUInt16(uint16_t value) { putRaw(&value, sizeof value); }
    void putInt16(int16_t value) { putRaw(&value, sizeof value); }
    void putUInt32(uint32_t value) { putRaw(&value, sizeof value); }
    void putInt32(int32_t value) { putRaw(&value, sizeof value); }
    void putUInt64(uint64_t value) { putRaw(&value, sizeof value); }
    void putInt64(int64_t value) { putRaw(&value, sizeof value); }
    void putDouble(double value) { putRaw(&value, sizeof value); }

    // A u32 byte count, then the bytes: a nested record or any byte string.
    void putBlob(const void* data, uint32_t size);
    // A nested record built in a second packer.
    void putBlob(const DataPacker& record);
    // A string: its byte count and its bytes, no terminating NUL.
    void putString(std::string_view text);
    // A u32 element count, then the elements.
    void putVector(const std::vector<double>& values);
    // A u32 bit count, then the bits packed most significant bit first.
    void putBits(const std::vector<bool>& bits);
    // A u32 16, then the UUID in RFC 4122 byte order.
    void putUuid(const Uuid& uuid);

    const uint8_t* data() const { return m_bytes.data(); }
    // The payload size; a payload never exceeds Message::maxPayloadSize, so
    // the count fits the message factories' u32.
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    void putRaw(const void* data, size_t size);
    void putCount(size_t count);

    std::vector<uint8_t> m_bytes;
};
