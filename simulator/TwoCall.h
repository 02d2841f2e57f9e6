#ifndef ZOLMA_SIMULATOR_TWOCALL_H
#define ZOLMA_SIMULATOR_TWOCALL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace qvsim {

// Two-call text results: the answer is the text length without a NUL; a given
// buffer receives min(length, size) bytes and a terminating NUL only when there
// is room after the text. A buffer of n + 1 bytes and one of exactly n bytes
// thus both receive the whole text.
inline uint32_t copyText(std::string_view text, char* buffer, uint32_t size) {
  const auto length = static_cast<uint32_t>(text.size());
  if (buffer != nullptr) {
    const uint32_t n = std::min(length, size);
    std::memcpy(buffer, text.data(), n);
    if (size > length) buffer[length] = '\0';
  }
  return length;
}

// Two-call array results: the answer is the full count; a given buffer
// receives min(count, capacity) entries.
template <typename T>
uint32_t copyArray(std::span<const T> values, T* buffer, uint32_t capacity) {
  const auto count = static_cast<uint32_t>(values.size());
  if (buffer != nullptr) std::copy_n(values.begin(), std::min(count, capacity), buffer);
  return count;
}

}  // namespace qvsim

#endif
