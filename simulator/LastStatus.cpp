/*
 * Keeps the last status and the buffer for its text once per thread, so neither needs a lock and
 * no thread overwrites another's text.
 */
#include "simulator/LastStatus.h"

#include <array>
#include <cstdio>

namespace qvsim {

namespace {
thread_local int32_t tlsLastStatus = 0;
thread_local std::array<char, 48> tlsStatusText{};
}  // namespace

void setLastStatus(int32_t status) { tlsLastStatus = status; }

int32_t lastStatus() { return tlsLastStatus; }

const char* lastStatusText() {
  std::snprintf(tlsStatusText.data(), tlsStatusText.size(), "Simulated status %d", static_cast<int>(tlsLastStatus));
  return tlsStatusText.data();
}

}  // namespace qvsim
