// A soak of the whole server: about a hundred clients connect and leave
// again and again, open every kind of instrument, fetch blocks and streams,
// create and attach sessions and disconnect abruptly, while 20010 is plugged
// and unplugged every second. The server's resident memory, descriptors and
// threads are printed at the start and every 10 s; the run fails when the
// server dies, stops answering, ends badly on SIGTERM, gives unexpected
// answers or grows without bound. A hostile soak adds the attackers of
// Hostility, and fails besides when the server lets one address have more
// than it allows, lets a client's request wait more than a second or takes
// more resident memory than its limit.
//
//   soak MINUTES [--server PATH] [--clients N] [--sessions N] [--slow FACTOR]
//                [--log-level LEVEL] [--log-dir DIR] [--seed N] [--sim-speed FACTOR]
//                [--hostile] [--rss-limit MIB]
//
// Under ThreadSanitizer: soak 3 --server build-tsan/zolma --slow 4, run under
// setarch $(uname -m) -R. A hostile soak there wants an --rss-limit of some
// gigabytes: the sanitizer's own memory grows with the server's threads (one
// per connection and per detached session, a megabyte or so each) and with
// the bytes of incomplete messages it holds.
#include "bench/soak/SoakOptions.h"
#include "bench/soak/SoakRun.h"

#include <sys/resource.h>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    soak::SoakOptions options;
    try {
        options = soak::SoakOptions::parse(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // Each connection and each detached session costs the server a few
    // descriptors; the child inherits the limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    try {
        return soak::SoakRun(options).run() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
