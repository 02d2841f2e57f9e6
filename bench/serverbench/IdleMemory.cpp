/*
 * Divides the growth of the server's resident memory over a batch of idle connections by their
 * number, which must not be 0.
 */
#include "bench/serverbench/IdleMemory.h"

#include "bench/serverbench/Connections.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

void measureIdleMemory(const ChildServer& server, int count)
{
    const long before = server.residentKb();
    long after = 0;
    {
        // The block keeps the connections open until the second reading is taken.
        const std::vector<Descriptor> fds = answeredConnections(server, count);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        after = server.residentKb();
    }
    // For example, 5000 kB before and 9000 kB with 1000 connections print 4.0 kB per connection.
    std::printf("resident memory: %ld kB before, %ld kB with %d idle connections: %.1f kB per connection\n", before,
                after, count, static_cast<double>(after - before) / count);
}

} // namespace bench
