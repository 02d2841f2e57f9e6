/*
 * Times the same request against the server and the echo over one connection each and prints the
 * two side by side. The samples are gathered in microseconds in alternating rounds, and the
 * percentiles are taken over all rounds together.
 */
#include "bench/serverbench/Latency.h"

#include "bench/harness/Descriptor.h"
#include "bench/harness/Failure.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/LoopbackSockets.h"

#include <cstdio>
#include <utility>

namespace bench {

namespace {

// Ten rounds of 2000 trips give 20000 samples for each side.
constexpr int kLatencyRounds = 10;
constexpr int kTripsPerRound = 2000;

// The round trips of the server and of the echo, in alternating rounds, so
// that both meet the same load on a shared machine.
std::pair<Samples, Samples> alternatingRounds(const ChildServer& server, const Echo& echo)
{
    const Descriptor serverFd(systest::connectLoopback(server.port()));
    const Descriptor echoFd(systest::connectLoopback(echo.port()));
    if (!serverFd.valid() || !echoFd.valid())
        failWithErrno("connect");
    // The samples of these trips are thrown away, so that the first requests of a new connection
    // do not count.
    roundTrips(serverFd.get(), 200); // warm-up
    roundTrips(echoFd.get(), 200);
    std::pair<Samples, Samples> samples;
    for (int round = 0; round < kLatencyRounds; ++round) {
        samples.first.add(roundTrips(serverFd.get(), kTripsPerRound));
        samples.second.add(roundTrips(echoFd.get(), kTripsPerRound));
    }
    return samples;
}

} // namespace

void compareLatency(const ChildServer& server, const Echo& echo, const char* placement)
{
    const auto [zolma, plain] = alternatingRounds(server, echo);
    const double z50 = zolma.percentile(0.50), z99 = zolma.percentile(0.99);
    const double p50 = plain.percentile(0.50), p99 = plain.percentile(0.99);
    std::printf("round trip of request 0, %zu samples each, %s:\n", zolma.size(), placement);
    std::printf("  zolma       p50 %7.1f us  p99 %7.1f us\n", z50, z99);
    std::printf("  plain echo  p50 %7.1f us  p99 %7.1f us\n", p50, p99);
    // Above 1 the server is the slower one: 30 us against 20 us prints 1.50.
    std::printf("  ratio       p50 %7.2f     p99 %7.2f\n", z50 / p50, z99 / p99);
}

} // namespace bench
