#include "bench/serverbench/SystemCalls.h"

#include "bench/harness/Descriptor.h"
#include "bench/harness/Failure.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/LoopbackSockets.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

// How long strace may take to write its summary once interrupted; then it is killed.
constexpr auto kTracerEnd = std::chrono::seconds(30);

bool haveStrace()
{
    return access("/usr/bin/strace", X_OK) == 0;
}

// The fields of a line, as the spaces between them part them.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t at = 0; at < line.size();) {
        const size_t begin = line.find_first_not_of(' ', at);
        if (begin == std::string::npos)
            break;
        const size_t end = std::min(line.find(' ', begin), line.size());
        fields.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return fields;
}

// The calls of strace's summary that were made at least once per 4 of the
// `count` requests, per request.
void printSummary(const char* output, int count)
{
    std::ifstream summary(output);
    std::string line;
    std::printf("  strace -c, per request (calls made at least once per 4 requests):\n");
    while (std::getline(summary, line)) {
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        const double calls = std::atof(fields[3].c_str());
        if (calls * 4 >= count)
            std::printf("    %-18s %6.2f\n", fields.back().c_str(), calls / count);
    }
}

// strace -c over every thread of the server while `count` requests 0 are
// served on one connection; prints the calls per request.
void countWithStrace(const ChildServer& server, int fd, int count)
{
    char output[] = "/tmp/zolma-bench-strace-XXXXXX";
    if (!Descriptor(mkstemp(output)).valid())
        failWithErrno("mkstemp");
    const Descriptor null(open("/dev/null", O_RDWR | O_CLOEXEC));
    systest::ChildProcess tracer({"/usr/bin/strace", "-c", "-f", "-o", output, "-p", std::to_string(server.pid())}, {},
                                 null.get(), null.get());
    // strace needs a moment to attach; requests before that are not counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    roundTrips(fd, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tracer.signal(SIGINT);
    tracer.waitForExit(kTracerEnd);
    printSummary(output, count);
    std::remove(output);
}

} // namespace

void countSystemCalls(const ChildServer& server)
{
    constexpr int count = 5000;
    const Descriptor fd(systest::connectLoopback(server.port()));
    if (!fd.valid())
        failWithErrno("connect");
    roundTrips(fd.get(), 200);
    std::printf("system calls of the server per request 0 on one connection (%d requests):\n", count);
    if (haveStrace())
        countWithStrace(server, fd.get(), count);
    else
        std::printf("  strace is not installed: the other system calls are not counted\n");
}

} // namespace bench
