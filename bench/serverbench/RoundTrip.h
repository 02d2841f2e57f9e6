#pragma once

#include "bench/harness/Samples.h"

#include <cstdint>
#include <vector>

namespace bench {

// One request of the given command and payload, and its reply (16 bytes of
// header, then the payload it announces). False when the connection failed.
bool roundTrip(int fd, uint32_t command, uint32_t id, const std::vector<uint8_t>& requestPayload = {});
// The round-trip times of `count` request 0s on one connection, in
// microseconds; throws when one fails.
Samples roundTrips(int fd, int count);

} // namespace bench
