/*
 * Counts how many round trips a set of connections completes in a fixed span, with one thread per
 * connection. The connections are opened and the threads created before the clock starts, and two
 * flags shared by the threads start and stop them together. The server and the echo take turns,
 * and the best round of each is compared.
 */
#include "bench/serverbench/Throughput.h"

#include "bench/harness/Descriptor.h"
#include "bench/harness/Failure.h"
#include "bench/harness/Stopwatch.h"
#include "bench/serverbench/Connections.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/LoopbackSockets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr int kThroughputRounds = 3;
constexpr auto kThroughputSpan = std::chrono::milliseconds(1500);

std::vector<Descriptor> openConnections(uint16_t port, int count)
{
    std::vector<Descriptor> fds;
    for (int i = 0; i < count; ++i) {
        // The source address depends on the index, which spreads many connections over several
        // addresses.
        Descriptor fd(systest::connectLoopback(port, sourceAddress(i)));
        if (!fd.valid())
            failWithErrno("connect");
        fds.push_back(std::move(fd));
    }
    return fds;
}

// Requests per second with `count` connections, each with one request
// outstanding at a time, over a fixed span.
double requestsPerSecond(uint16_t port, int count)
{
    const std::vector<Descriptor> fds = openConnections(port, count);
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    for (const Descriptor& fd : fds) {
        // The descriptor is copied for each thread; the flags and the total are shared by
        // reference, which holds because the threads are joined before this function returns.
        threads.emplace_back([&, fd = fd.get()] {
            while (!go)
                std::this_thread::yield();
            // Counted locally and added once at the end, so that the threads do not contend for
            // the total on every request.
            long requests = 0;
            // The flag is looked at only between trips, so a request under way at the stop is
            // still finished and counted. A failed trip ends this thread alone, and its earlier
            // requests count.
            for (uint32_t id = 0; !stop && roundTrip(fd, 0, id); ++id)
                ++requests;
            done += requests;
        });
    }
    const Stopwatch watch;
    go = true;
    std::this_thread::sleep_for(kThroughputSpan);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // The clock is read after the joins, so the time of the last requests is included: 30000
    // requests in 1.5 s give 20000 per second.
    return static_cast<double>(done) / watch.seconds();
}

} // namespace

void compareThroughput(const ChildServer& server, const Echo& echo)
{
    std::printf("requests per second, one request outstanding per connection (best of %d):\n", kThroughputRounds);
    for (int connections : {1, 10, 100, 1000}) {
        double zolma = 0;
        double plain = 0;
        for (int round = 0; round < kThroughputRounds; ++round) {
            zolma = std::max(zolma, requestsPerSecond(server.port(), connections));
            plain = std::max(plain, requestsPerSecond(echo.port(), connections));
        }
        std::printf("  %4d connections: zolma %9.0f/s  plain echo %9.0f/s  ratio %.2f\n", connections, zolma,
                    plain, zolma / plain);
    }
}

} // namespace bench
