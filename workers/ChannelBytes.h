#pragma once

#include <cstdint>
#include <vector>

// A channel selection as the library takes it: one byte of 0 or 1 per
// channel, entry i for bit i of the selection. Gives min(count, bits.size())
// entries, so that the count, a u16, bounds what is allocated.
std::vector<uint8_t> copyBitsToBytes(const std::vector<bool>& bits, uint16_t count);
