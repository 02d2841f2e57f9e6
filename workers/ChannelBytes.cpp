/*
 * Expands packed bits, which std::vector<bool> cannot hand out as a byte array, into separate
 * bytes.
 */
#include "workers/ChannelBytes.h"

#include <algorithm>

std::vector<uint8_t> copyBitsToBytes(const std::vector<bool>& bits, uint16_t count)
{
    std::vector<uint8_t> bytes(std::min<size_t>(count, bits.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = bits[i] ? 1 : 0;
    return bytes;
}
