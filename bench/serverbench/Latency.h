#pragma once

#include "bench/serverbench/ChildServer.h"
#include "bench/serverbench/Echo.h"

namespace bench {

// The round trip of request 0 on one connection to the server and one to
// the echo, p50 and p99 of each and their ratio, with the threads placed as
// said.
void compareLatency(const ChildServer& server, const Echo& echo, const char* placement);

} // namespace bench
