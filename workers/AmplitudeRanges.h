#pragma once

#include <cstdint>
#include <vector>

// The generator's amplitude ranges in the library's order, in two judged
// calls: the count, then a buffer of exactly that many entries.
std::vector<double> amplitudeRanges(uint32_t generatorHandle);
