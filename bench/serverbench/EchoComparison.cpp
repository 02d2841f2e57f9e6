#include "bench/serverbench/EchoComparison.h"

#include "bench/serverbench/ChildServer.h"
#include "bench/serverbench/CpuPlacement.h"
#include "bench/serverbench/Echo.h"
#include "bench/serverbench/IdleMemory.h"
#include "bench/serverbench/Latency.h"
#include "bench/serverbench/SystemCalls.h"
#include "bench/serverbench/Throughput.h"

#include <sched.h>

#include <cstdio>
#include <string>

namespace bench {

namespace {

// The client (this thread), the echo's connections and every thread of the
// server on the CPU, or with -1 on every CPU of the bench.
void placeAll(const CpuPlacement& cpus, Echo& echo, const ChildServer& server, int cpu)
{
    echo.setCpu(cpu);
    cpus.pinThread(0, cpu);
    cpus.pinProcess(server.pid(), cpu);
}

void compareLatencyOnOneCpu(const CpuPlacement& cpus, Echo& echo, const ChildServer& server)
{
    const int cpu = sched_getcpu();
    placeAll(cpus, echo, server, cpu);
    const std::string placement = "client, echo and server on CPU " + std::to_string(cpu);
    compareLatency(server, echo, placement.c_str());
    placeAll(cpus, echo, server, -1);
}

} // namespace

void compareWithEcho(int idleConnections)
{
    const CpuPlacement cpus;
    Echo echo(cpus);
    ChildServer server;
    std::printf("zolma over loopback TCP against a plain 16-byte echo in this program\n");
    compareLatency(server, echo, "threads where the scheduler puts them");
    compareLatencyOnOneCpu(cpus, echo, server);
    compareThroughput(server, echo);
    countSystemCalls(server);
    // On a server of its own: the threads of the throughput runs leave
    // their stacks and heap resident for the next ones.
    ChildServer fresh;
    measureIdleMemory(fresh, idleConnections);
}

} // namespace bench
