#pragma once

#include "bench/serverbench/ChildServer.h"

namespace bench {

// The system calls of the server per request 0 on one connection, counted by
// strace -c over every thread of the server when strace is installed (/proc
// counts no socket calls).
void countSystemCalls(const ChildServer& server);

} // namespace bench
