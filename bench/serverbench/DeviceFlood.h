#pragma once

namespace bench {

// How long a new client waits for the answer to request 1 (every 100 ms
// for `seconds`) while `watchers` device-list clients never read and one
// client opens and closes the oscilloscope 20001 in a loop, the server's
// peak resident memory meanwhile, and how long SIGINT then takes to end the
// server. A wait beyond 10 s counts as 10 s and is told apart.
void measureDeviceFlood(int watchers, int seconds);

} // namespace bench
