#pragma once

#include "bench/scopebench/Client.h"
#include "bench/scopebench/SimulatedServer.h"

namespace bench {

// MB/s of 0x416 records at the top stream rate with the library's time
// factor 10, 100 and 200, against a plain stream of messages of the same
// size, and in how many runs the stream ended before it was stopped; with
// the round trips of request 0 and 0x417, paced every 10 ms on the same
// connection, during each stream and on the idle server before. Rates are
// the medians of the rounds, round trips pooled over them.
void benchStream(SimulatedServer& server, Client& client, int rounds, double seconds);

} // namespace bench
