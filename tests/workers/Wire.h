/*
 * Builds expected bytes through chained calls: the integer writers share le(), while str() and
 * blob() put a u32 byte count before their content.
 */
#ifndef ZOLMA_TESTS_WORKERS_WIRE_H
#define ZOLMA_TESTS_WORKERS_WIRE_H

#include <cstdint>
#include <string_view>
#include <vector>

// Expected payload bytes, written out field by field in little-endian order
// without the encoder under test.
class Wire {
public:
    Wire& u8(uint8_t value) { return le(value, 1); }
    Wire& u16(uint16_t value) { return le(value, 2); }
    Wire& u32(uint32_t value) { return le(value, 4); }
    Wire& u64(uint64_t value) { return le(value, 8); }
    // A u32 byte count, then the bytes.
    Wire& str(std::string_view text)
    {
        u32(static_cast<uint32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // A record behind its byte count, so an empty record gives four zero bytes; append() adds the
    // bytes bare.
    Wire& blob(const Wire& record)
    {
        u32(static_cast<uint32_t>(record.m_bytes.size()));
        return append(record);
    }
    Wire& append(const Wire& more)
    {
        m_bytes.insert(m_bytes.end(), more.m_bytes.begin(), more.m_bytes.end());
        return *this;
    }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    Wire& le(uint64_t value, int width)
    {
        // Shifting makes the result independent of the host's byte order: u16(0x1234) adds 0x34,
        // then 0x12.
        for (int i = 0; i < width; ++i)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }

    std::vector<uint8_t> m_bytes;
};

#endif
