/*
 * Turns whole words into numbers and answers nullopt for anything malformed or out of range.
 * parseSigned strips one minus sign and leaves the digits to parseUnsigned, which also refuses a
 * second sign.
 */
#include "simulator/NumberParsing.h"

#include <charconv>
#include <cmath>

namespace qvsim {

std::optional<uint64_t> parseUnsigned(std::string_view word, uint64_t max) {
  int base = 10;
  // A bare "0x" stays decimal and fails below, as parsing stops at the x.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  // from_chars would accept a sign or another "0x"; only digits may follow.
  if (word.empty() || word.front() == '-' || word.front() == '+') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (error != std::errc() || end != word.data() + word.size() || value > max) return std::nullopt;
  return value;
}

std::optional<int64_t> parseSigned(std::string_view word, int64_t min, int64_t max) {
  const bool negative = !word.empty() && word.front() == '-';
  if (negative) word.remove_prefix(1);
  // The magnitude of min may exceed max of int64_t by one.
  const uint64_t limit = negative ? uint64_t{0} - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  // With min at 0 or above even "-0" is refused.
  if (negative ? min >= 0 : max < 0) return std::nullopt;
  // For the range -128 to 127, "-128" gets limit 128 and passes, while "128" gets limit 127 and is
  // refused.
  const auto magnitude = parseUnsigned(word, limit);
  if (!magnitude) return std::nullopt;
  const auto value = negative ? static_cast<int64_t>(uint64_t{0} - *magnitude) : static_cast<int64_t>(*magnitude);
  // Still needed when max is negative: in -5 to -3, "-1" is within limit 5 but above max.
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> parsePositive(std::string_view word) {
  if (word.empty() || word.front() == '-' || word.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value) || value <= 0.0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace qvsim
