// Measures the measurement data path of the whole server over loopback TCP:
// build/zolma runs as a child on free ports of 127.0.0.1 with the simulated
// library, and each figure is compared with a plain loopback program in this
// process that moves the same bytes.
//
//   ScopeBench [rounds] [seconds]        (defaults 5 and 2)
//
// The environment variable ZOLMA_BENCH_BUILD, when set, names the folder of
// the zolma (and libqorvan.so) to measure; without it, this build's are.
//
// Prints, for oscilloscope 20002 with its 4 channels:
// - block data: MB/s of 0x40D replies of the largest record at 8 and 16 bits
//   against a plain request/reply of the same size;
// - stream: MB/s of 0x416 records at the top stream rate with the library's
//   time factor 10, 100 and 200, against a plain stream of messages of the
//   same size, and in how many runs the stream ended before it was stopped;
// - request 0 and 0x417, paced every 10 ms on the same connection, p50/p99
//   during each stream and on the idle server.
// Throughput figures are medians of the rounds, latencies are pooled over
// them; plain and server measurements alternate so that both meet the same
// load on a shared machine.
//
// Block data and stream are sources of their own in bench/scopebench/, with
// the client and the plain peer; what this program shares with ServerBench
// is in bench/harness/.
#include "bench/harness/BenchArguments.h"
#include "bench/harness/BenchMain.h"
#include "bench/scopebench/BlockData.h"
#include "bench/scopebench/Client.h"
#include "bench/scopebench/ScopeRequests.h"
#include "bench/scopebench/SimulatedServer.h"
#include "bench/scopebench/StreamData.h"
#include "tests/system/Requests.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const bench::BenchArguments arguments(argc, argv);
    const int rounds = arguments.count(1, 5);
    const double seconds = arguments.number(2, 2.0, 0.5);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return bench::runBench("ScopeBench", [&] {
        bench::SimulatedServer server;
        bench::Client client(server.port());
        client.request(bench::commandOpenOscilloscope, systest::openPayload(bench::kSerial));
        std::printf("zolma over loopback TCP, oscilloscope %u, against plain loopback peers in this program\n",
                    bench::kSerial);
        bench::benchBlock(client, rounds);
        bench::benchStream(server, client, rounds, seconds);
        std::printf("targets: block >= 0.6 of plain; stream >= 1000 MB/s at speed 200 without an early end; "
                    "control p99 during a stream <= 1 ms\n");
    });
}
