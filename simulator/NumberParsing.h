#ifndef ZOLMA_SIMULATOR_NUMBERPARSING_H
#define ZOLMA_SIMULATOR_NUMBERPARSING_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvsim {

// Strict number forms of the control commands: the whole word is decimal
// digits or "0x" and hexadecimal digits, within [0, max]; nothing else.
std::optional<uint64_t> parseUnsigned(std::string_view word, uint64_t max);
// As parseUnsigned with an optional leading '-', within [min, max].
std::optional<int64_t> parseSigned(std::string_view word, int64_t min, int64_t max);
// A finite decimal number above 0 (digits, an optional fraction and exponent).
std::optional<double> parsePositive(std::string_view word);

}  // namespace qvsim

#endif
