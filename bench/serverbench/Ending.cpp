#include "bench/serverbench/Ending.h"

#include "bench/harness/Samples.h"
#include "bench/harness/Stopwatch.h"
#include "bench/serverbench/ChildServer.h"
#include "bench/serverbench/Connections.h"
#include "bench/serverbench/FullQueues.h"
#include "bench/serverbench/NewClients.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

namespace {

// One round: the longest wait of a new client while the connections that
// open() makes end, and how long the server took to let them all go
// (milliseconds).
std::pair<double, double> waitWhileEnding(const ChildServer& server, NewClients& clients,
                                          const std::function<std::vector<Descriptor>()>& open)
{
    const long threadsBefore = server.threads();
    open(); // the connections close at once as the vector goes
    double longest = 0;
    // Until the thread of every ended client but the last new one is gone,
    // and at least for a while.
    const Stopwatch closed;
    double allGone = 0;
    for (;;) {
        const bool gone = server.threads() <= threadsBefore + 1;
        if (gone && allGone == 0)
            allGone = closed.milliseconds();
        if (gone && closed.milliseconds() >= 500)
            return {longest, allGone};
        longest = std::max(longest, *clients.wait());
    }
}

} // namespace

void measureEnding(int connections, int rounds, bool full)
{
    ChildServer server;
    NewClients clients(server);
    Samples waits;
    std::printf("longest wait of a new client for request 1 while %d clients%s end at once:\n", connections,
                full ? " with full queues" : "");
    for (int round = 0; round < rounds; ++round) {
        const auto [wait, allGone] = waitWhileEnding(server, clients, [&] {
            return full ? fullConnections(server, connections) : answeredConnections(server, connections);
        });
        waits.add(wait);
        std::printf("  round %d: %8.1f ms (all gone after %.0f ms)\n", round + 1, wait, allGone);
    }
    std::printf("  p50 %.1f ms, worst %.1f ms over %d rounds\n", waits.percentile(0.5), waits.percentile(1.0),
                rounds);
}

} // namespace bench
