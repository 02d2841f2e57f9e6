#pragma once

namespace bench {

// How long a new client waits for the answer to request 1 while many
// clients end at once: each round opens the connections, has each answered
// once (with full, also fills their queues), closes them all and then
// connects new clients one after another until the server has let every
// ended client go; the longest wait of a round is its figure.
void measureEnding(int connections, int rounds, bool full);

} // namespace bench
