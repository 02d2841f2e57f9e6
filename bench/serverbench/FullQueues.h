#pragma once

#include "bench/harness/Descriptor.h"
#include "bench/serverbench/ChildServer.h"

#include <vector>

namespace bench {

// Connections answered once, each with its queues full, filled side by
// side: each sends request 0s and reads no reply until the server holds its
// input back, so that each holds about a million replies. Prints the
// server's resident memory then.
std::vector<Descriptor> fullConnections(const ChildServer& server, int count);

} // namespace bench
