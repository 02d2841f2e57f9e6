/*
 * Compares the server's stream rate at three speeds with a plain loopback stream of equal
 * messages, while probes time round trips on the server's connection. The idle server is probed
 * first; then each speed alternates plain and server streams. One thread does all the reading, so
 * it must hand the probes' answers to the Prober, and probes pause while it reads the plain
 * stream. Each Prober is finished and fully answered before the next one starts on the connection.
 */
#include "bench/scopebench/StreamData.h"

#include "bench/harness/Samples.h"
#include "bench/harness/Stopwatch.h"
#include "bench/scopebench/PlainPeer.h"
#include "bench/scopebench/Prober.h"
#include "bench/scopebench/ScopeRequests.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace bench {

namespace {

// endedEarly means that 0x40F came before the stop was sent; one that comes later is not counted.
struct StreamRun {
    double megabytesPerSecond = 0;
    bool endedEarly = false;
};

Clock::time_point secondsFromNow(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Reads the rest of what the server sends until nothing but answers to the
// probes has come for a while.
void drain(Client& client, Prober& prober, std::chrono::milliseconds quiet)
{
    // Only messages that are not the probes' restart the quiet time. With 300 ms, a record after
    // 250 ms moves the end to 550 ms.
    for (auto end = Clock::now() + quiet; Clock::now() < end;) {
        const std::optional<Received> message = client.reader().next(end);
        if (message && !prober.answered(*message))
            end = Clock::now() + quiet;
    }
}

// Reads what the server sends until every probe has been answered.
void awaitProbes(Client& client, Prober& prober)
{
    // Joins the sending thread first, so no probe is added while the open ones are awaited.
    prober.finish();
    while (!prober.allAnswered())
        prober.answered(client.reader().nextBefore(Clock::now() + kDeadline));
}

// One stream of `seconds`, with the probes running; then 0x40B.
StreamRun streamOnce(Client& client, double seconds, Prober& prober)
{
    StreamRun run;
    uint64_t bytes = 0;
    std::optional<Stopwatch> first;
    const auto count = [&](const Received& m) {
        if (prober.answered(m))
            return;
        if (m.command == commandStreamData) {
            // The first record only starts the clock and its bytes are left out, as they were sent
            // before it ran. Five records of 1 MB with 2 s on the clock give 4 / 2 = 2 MB/s.
            if (!first)
                first.emplace();
            else
                bytes += 16 + m.payloadSize;
        }
        run.endedEarly = run.endedEarly || m.command == commandStreamEnded;
    };
    // Records that overtake the response to the start are counted too.
    client.awaitResponse(client.send(commandStart, settings(0, 8, kStreamRate, 0)), count);
    const auto end = secondsFromNow(seconds);
    while (Clock::now() < end) {
        if (std::optional<Received> message = client.reader().next(end))
            count(*message);
    }
    // Read before the stop is sent, so the wait for its response does not lower the rate. Without
    // a record it is 0, and so is the rate.
    const double elapsed = first ? first->seconds() : 0.0;
    run.megabytesPerSecond = elapsed > 0 ? double(bytes) / elapsed / 1e6 : 0.0;
    // Records that arrive from here on are dropped uncounted, but probes' answers must still be
    // noted.
    client.awaitResponse(client.send(commandStop), [&](const Received& m) { prober.answered(m); });
    return run;
}

double plainStreamRate(uint16_t port, double seconds)
{
    const Descriptor fd = connectTo(port);
    Reader reader(fd.get());
    uint64_t bytes = 0;
    // Dropped, like the first record of the server's stream, so that the clock starts with data
    // already flowing.
    reader.nextBefore(Clock::now() + kDeadline);
    const Stopwatch watch;
    const auto end = secondsFromNow(seconds);
    while (Clock::now() < end) {
        // May return after the end; the watch is read later still, so both the bytes and the time
        // of this message count.
        const Received message = reader.nextBefore(Clock::now() + kDeadline);
        bytes += 16 + message.payloadSize;
    }
    return double(bytes) / watch.seconds() / 1e6;
}

void printLatency(const char* what, const Samples& nop, const Samples& test)
{
    std::printf("    %-22s request 0  p50 %8.3f ms  p99 %8.3f ms (%zu)   0x417  p50 %8.3f ms  p99 %8.3f ms (%zu)\n",
                what, nop.percentile(0.5), nop.percentile(0.99), nop.size(), test.percentile(0.5),
                test.percentile(0.99), test.size());
}

// The same pacing on the idle server: the oscilloscope open, nothing measured.
void probeIdle(Client& client, Prober& idle, double seconds)
{
    const auto idleEnd = secondsFromNow(seconds);
    while (Clock::now() < idleEnd) {
        if (std::optional<Received> message = client.reader().next(idleEnd))
            idle.answered(*message);
    }
    awaitProbes(client, idle);
}

// The runs at one speed of the library, each after a plain stream of half
// its time.
void streamAtSpeed(SimulatedServer& server, Client& client, const PlainPeer& plain, int speed, int rounds,
                   double seconds)
{
    server.simulator("speed " + std::to_string(speed));
    Samples zolma, loopback, ratios;
    int early = 0;
    // Shared by the rounds, so their round trips pool. It starts inactive because the plain stream
    // comes first.
    Prober prober(client, false);
    for (int round = 0; round < rounds; ++round) {
        const double plainRate = plainStreamRate(plain.port(), seconds / 2);
        loopback.add(plainRate);
        prober.setActive(true);
        const StreamRun run = streamOnce(client, seconds, prober);
        prober.setActive(false);
        // What the stream sends after the stop (a record begun, 0x40F).
        drain(client, prober, std::chrono::milliseconds(300));
        zolma.add(run.megabytesPerSecond);
        // Taken per round, so the printed ratio need not be that of the two medians: 1/2, 2/8 and
        // 3/3 have the median 0.5, but the medians 2 and 3 give 0.667.
        ratios.add(run.megabytesPerSecond / plainRate);
        early += run.endedEarly ? 1 : 0;
    }
    // Must come before the printing, so that the last round trips are in the samples.
    awaitProbes(client, prober);
    std::printf("  speed %3d: zolma %7.0f MB/s  plain %7.0f MB/s  ratio %.3f  ended early in %d of %d runs\n", speed,
                zolma.median(), loopback.median(), ratios.median(), early, rounds);
    printLatency("during the stream:", prober.nop, prober.connectionTest);
}

} // namespace

void benchStream(SimulatedServer& server, Client& client, int rounds, double seconds)
{
    Prober idle(client, true);
    probeIdle(client, idle, seconds);
    // A thirtieth of a second per record: 83333 samples, padded to 83336 bytes per channel, make
    // 24 + 4 * 83344 = 333400 bytes.
    const size_t recordSize = dataMessageSize(uint64_t(kStreamRate / 30.0), 1);
    const PlainPeer plain(recordSize, true);
    std::printf("stream, 0x416 records of %zu bytes (4 channels, 8 bits, %.1f MS/s each), %d runs of %.1f s:\n",
                recordSize, kStreamRate / 1e6, rounds, seconds);
    printLatency("idle server:", idle.nop, idle.connectionTest);
    for (const int speed : {10, 100, 200})
        streamAtSpeed(server, client, plain, speed, rounds, seconds);
    // Leaves the server at speed 1 instead of 200 for whatever runs next.
    server.simulator("speed 1");
}

} // namespace bench
