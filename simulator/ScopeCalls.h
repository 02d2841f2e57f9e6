#ifndef ZOLMA_SIMULATOR_SCOPECALLS_H
#define ZOLMA_SIMULATOR_SCOPECALLS_H

// What the oscilloscope's calls (Scp, ScpCh, ScpChTr) share: their frame and
// the rules by which a set function stores a value.
#include <algorithm>
#include <cstdint>
#include <span>

#include "instrument/libqorvan.h"
#include "simulator/ApiCall.h"

namespace qvsim {

// A set function that had to change the value it was given leaves this.
constexpr int32_t kValueChanged = 1;

// A call on the oscilloscope of a usable oscilloscope handle.
template <typename Body>
auto scopeCall(const char* function, QvHandle handle, Body&& body) noexcept {
  return lockedCall(function, [&] {
    return body(*Library::instance().usable(handle, kOscilloscope).instrument().oscilloscope());
  });
}

// Stores the supported value for a request; status 1 when they differ.
template <typename T>
void store(T& field, T value, T requested) {
  field = value;
  if (value != requested) setLastStatus(kValueChanged);
}

// A mask setter: one bit of the capabilities is stored, 0 changes nothing.
template <typename T>
void storeMask(T& field, uint64_t mask, uint64_t capabilities) {
  if (mask == 0) return;
  if (!isOneBitOf(mask, capabilities)) throw StatusError(status::kInvalidValue);
  field = static_cast<T>(mask);
}

inline double limited(double value, double low, double high) {
  requireFinite(value);
  return std::clamp(value, low, high);
}

// The channels that one byte per channel marks as enabled (entries beyond the
// instrument's channels do not count).
inline unsigned enabledIn(const OscilloscopeFunction& s, const uint8_t* bytes, uint16_t count) {
  if (bytes == nullptr && count != 0) throw StatusError(status::kInvalidValue);
  const std::span<const uint8_t> entries(bytes, std::min(count, s.channelCount()));
  return static_cast<unsigned>(std::count(entries.begin(), entries.end(), 1));
}

}  // namespace qvsim

#endif
