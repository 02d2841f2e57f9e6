/*
 * Measures how long new clients wait for an answer while many others leave their device lists
 * unread and one thread keeps opening and closing a device. The main thread makes the new clients
 * one by one and samples the server's memory after each. It then times the server's stop with that
 * load still in place, and joins the opening thread before it prints.
 */
#include "bench/serverbench/DeviceFlood.h"

#include "bench/harness/Descriptor.h"
#include "bench/harness/Failure.h"
#include "bench/harness/Samples.h"
#include "bench/harness/Stopwatch.h"
#include "bench/serverbench/ChildServer.h"
#include "bench/serverbench/NewClients.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/Requests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// Device-list clients that have had their list and read nothing after it,
// from several addresses.
std::vector<Descriptor> silentWatchers(const ChildServer& server, int count)
{
    std::vector<Descriptor> fds;
    for (int i = 0; i < count; ++i) {
        Descriptor fd(systest::connectLoopback(server.port(), "127.0.5." + std::to_string(1 + i / 200)));
        if (!fd.valid() || !roundTrip(fd.get(), 0x101, static_cast<uint32_t>(i)))
            failWithErrno("watcher " + std::to_string(i));
        fds.push_back(std::move(fd));
    }
    return fds;
}

// Opens and closes 20001 on a connection of its own until told to stop,
// counting the cycles.
void openAndClose(const ChildServer& server, const std::atomic<bool>& stop, std::atomic<long>& cycles)
{
    const Descriptor fd(systest::connectLoopback(server.port()));
    const std::vector<uint8_t> open = systest::openPayload(20001);
    // A cycle counts only when both requests succeed. A failure of either ends the loop, so the
    // thread also finishes when the server goes away.
    for (uint32_t id = 0;
         fd.valid() && !stop && roundTrip(fd.get(), 0x102, id, open) && roundTrip(fd.get(), 0x100, id); ++id)
        ++cycles;
}

void printWaits(const Samples& waits, int unanswered)
{
    std::printf("  p50 %.1f ms, worst %.1f ms over %zu clients, %d not answered within %lld s\n",
                waits.percentile(0.5), waits.percentile(1.0), waits.size(), unanswered,
                static_cast<long long>(kDeadline.count()));
}

} // namespace

void measureDeviceFlood(int watchers, int seconds)
{
    ChildServer server;
    const long startKb = server.residentKb();
    // Kept to the end of the function, since dropping the descriptors would close the connections
    // and take the load away.
    const std::vector<Descriptor> silent = silentWatchers(server, watchers);
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::thread opener(openAndClose, std::cref(server), std::cref(stop), std::ref(cycles));
    NewClients clients(server);
    Samples waits;
    int unanswered = 0;
    long peakKb = 0;
    // The time is checked between clients only, so the last wait may run up to 10 s past the end.
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
        const std::optional<double> wait = clients.wait(kDeadline);
        // An unanswered client enters as the full 10000 ms, so it raises the percentiles instead
        // of dropping out of them.
        waits.add(wait ? *wait : 1000.0 * kDeadline.count());
        unanswered += !wait;
        // Sampled once per client, so a short peak between two samples does not show.
        peakKb = std::max(peakKb, server.residentKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Must be read before the stop, after which there is no process id to look up.
    const long endKb = server.residentKb();
    const Stopwatch stopping;
    // The watchers are still connected and the opener has not been told to stop, so the time is
    // that of a shutdown under load.
    const bool ended = server.stop();
    const double stopMs = stopping.milliseconds();
    stop = true;
    opener.join();
    std::printf("new client's request 1 while %d device-list clients do not read and 20001 is opened and closed "
                "(%ld cycles in %d s):\n",
                watchers, cycles.load(), seconds);
    printWaits(waits, unanswered);
    std::printf("  resident memory: %ld kB at start, peak %ld kB, %ld kB at the end\n", startKb, peakKb, endKb);
    std::printf("  SIGINT: %s after %.0f ms\n", ended ? "ended" : "not ended, killed", stopMs);
}

} // namespace bench
