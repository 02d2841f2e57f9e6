#pragma once

namespace bench {

// The default run: the server against the plain echo in this program, in
// round trip (where the scheduler puts the threads, then with the client,
// the echo and every thread of the server on one CPU), requests per second,
// and the server's system calls per request; then the resident memory per
// idle connection of a fresh server with that many connections.
void compareWithEcho(int idleConnections);

} // namespace bench
