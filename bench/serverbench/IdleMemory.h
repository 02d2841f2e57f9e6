#pragma once

#include "bench/serverbench/ChildServer.h"

namespace bench {

// The server's resident memory per idle connection: VmRSS before and a
// second after opening `count` connections that have each been answered once.
void measureIdleMemory(const ChildServer& server, int count);

} // namespace bench
