/*
 * Walks through a byte buffer with one position that each successful read moves on; the buffer is
 * held by reference and must outlive the reader.
 */
#include "tests/system/WireReader.h"

#include <stdexcept>

namespace systest {

void WireReader::require(size_t count) const
{
    // Compared with what is left, not as position_ + count, which could wrap for a huge count. It
    // also keeps position_ within the buffer, so remaining() cannot underflow.
    if (count > remaining())
        throw std::out_of_range("reply too short: " + std::to_string(count) + " bytes wanted at offset " +
                                std::to_string(position_) + " of " + std::to_string(bytes_.size()));
}

uint64_t WireReader::take(int width)
{
    require(static_cast<size_t>(width));
    uint64_t value = 0;
    // The first byte is the lowest: 56 51 read with width 2 gives 0x5156.
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(bytes_[position_ + static_cast<size_t>(i)]) << (8 * i);
    position_ += static_cast<size_t>(width);
    return value;
}

Bytes WireReader::bytes(size_t count)
{
    require(count);
    Bytes result(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
    position_ += count;
    return result;
}

std::string WireReader::str()
{
    const Bytes text = blob();
    return std::string(text.begin(), text.end());
}

Bytes WireReader::blob()
{
    return bytes(u32());
}

} // namespace systest
