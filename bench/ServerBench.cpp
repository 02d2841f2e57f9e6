// Measures the whole server over loopback TCP: build/zolma is started as a
// child on free ports of 127.0.0.1 and compared with a plain TCP echo of the
// same 16-byte messages running in this program.
//
//   ServerBench [idle connections]
//   ServerBench --ending [connections [rounds]]
//   ServerBench --ending-full [connections [rounds]]
//   ServerBench --device-flood [watchers [seconds]]
//
// The environment variable ZOLMA_BENCH_BUILD, when set, names the folder of
// the zolma (and libqorvan.so) to measure; without it, this build's are.
//
// Prints the round trip of request 0 (p50, p99), requests per second with 1,
// 10, 100 and 1000 concurrent connections (one request outstanding per
// connection; beyond 200, from several source addresses),
// and the server's resident memory per idle connection (VmRSS of
// /proc/<pid>/status before and after opening them).
//
// It also prints the descriptor limit it runs under, and the system calls of
// the server per request 0 on one connection, counted by strace -c when
// strace is installed (/proc counts no socket calls).
//
// With --ending it measures only how long a new client waits for the answer
// to request 1 while many clients end at once (3000 by default, 7 rounds):
// each round opens the connections, has each answered once, closes them all
// and then connects new clients one after another until the server has let
// every ended client go; the longest wait of a round is its figure.
// --ending-full does the same with clients whose queues are full (16 by
// default): each sends request 0s and reads no reply until the server holds
// its input back, so that each ends holding about a million replies.
//
// With --device-flood it measures how long a new client waits for the answer
// to request 1 (every 100 ms for 10 s by default) while many device-list
// clients (255 by default) never read and one client opens and closes the
// oscilloscope 20001 in a loop, the server's peak resident memory meanwhile,
// and how long SIGINT then takes to end the server. A wait beyond 10 s
// counts as 10 s and is told apart.
//
// The round trip is measured twice: where the scheduler puts the threads, and
// with the client, the echo and every thread of the server on one CPU. On a
// virtual machine a wake-up of another, idle CPU can cost more than the whole
// round trip; on one CPU both sides are measured without it.
//
// Each measurement is a source of its own in bench/serverbench/; what this
// program shares with ScopeBench is in bench/harness/.
#include "bench/harness/BenchArguments.h"
#include "bench/harness/BenchMain.h"
#include "bench/serverbench/DeviceFlood.h"
#include "bench/serverbench/EchoComparison.h"
#include "bench/serverbench/Ending.h"

#include <sys/resource.h>

#include <cstdio>

namespace {

// Each client of the server costs a few descriptors; the child inherits the
// limit.
void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("descriptor limit: %llu (hard %llu)\n", static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(limit.rlim_max));
}

} // namespace

int main(int argc, char** argv)
{
    const bench::BenchArguments arguments(argc, argv);
    const bool full = arguments.firstIs("--ending-full");
    const bool ending = full || arguments.firstIs("--ending");
    const bool flood = arguments.firstIs("--device-flood");
    const int first = ending || flood ? 2 : 1;
    const int count = arguments.count(first, full ? 16 : ending ? 3000 : flood ? 255 : 500);
    raiseDescriptorLimit();
    return bench::runBench("ServerBench", [&] {
        if (flood)
            bench::measureDeviceFlood(count, arguments.count(3, 10));
        else if (ending)
            bench::measureEnding(count, arguments.count(3, 7), full);
        else
            bench::compareWithEcho(count);
    });
}
