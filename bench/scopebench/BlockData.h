#pragma once

#include "bench/scopebench/Client.h"

namespace bench {

// MB/s of 0x40D replies of the largest record at 8 and 16 bits against a
// plain request/reply of the same size: the medians of the rounds, plain and
// server fetches alternating.
void benchBlock(Client& client, int rounds);

} // namespace bench
