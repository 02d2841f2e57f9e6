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
// the zolma (and libqorvan.so) to measure instead of this build's.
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
#include "tests/system/FreePorts.h"
#include "tests/system/LoopbackPeer.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/ProcessStatus.h"
#include "tests/system/Requests.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLatencyRounds = 10;
constexpr int kTripsPerRound = 2000;
constexpr int kThroughputRounds = 3;
constexpr auto kThroughputSpan = std::chrono::milliseconds(1500);

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// One request of the given command and payload, and its reply (16 bytes of
// header, then the payload it announces). False when the connection failed.
bool roundTrip(int fd, uint32_t command, uint32_t id, const std::vector<uint8_t>& requestPayload = {})
{
    uint8_t message[16] = {};
    const auto requestSize = static_cast<uint32_t>(requestPayload.size());
    std::memcpy(message, &command, 4); // the machine is little-endian, as the protocol
    message[4] = 0x40;
    std::memcpy(message + 8, &id, 4);
    std::memcpy(message + 12, &requestSize, 4);
    if (!systest::sendAll(fd, message, sizeof message)
        || !systest::sendAll(fd, requestPayload.data(), requestPayload.size())
        || !systest::receiveAll(fd, message, sizeof message))
        return false;
    uint32_t size = 0;
    std::memcpy(&size, message + 12, 4);
    std::vector<uint8_t> payload(size);
    return systest::receiveAll(fd, payload.data(), size);
}

// Puts the calling thread (0) or the thread with this id on one CPU, or, with
// cpu -1, on every CPU of the bench.
cpu_set_t g_allCpus;

void pinThread(pid_t thread, int cpu)
{
    cpu_set_t set = g_allCpus;
    if (cpu >= 0) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    }
    sched_setaffinity(thread, sizeof set, &set);
}

// Every thread of a process; threads it makes later inherit the setting.
void pinProcess(pid_t pid, int cpu)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr)
        return;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            pinThread(static_cast<pid_t>(std::atoi(entry->d_name)), cpu);
    }
    closedir(tasks);
}

// The CPU the latency is measured on when everything shares one.
std::atomic<int> g_sharedCpu{-1};

// A plain TCP echo of 16-byte messages, one thread per connection: the cost
// of the bare loopback round trip on this machine.
class Echo {
public:
    uint16_t port() const { return peer_.port(); }

private:
    static void serve(int fd)
    {
        pinThread(0, g_sharedCpu);
        uint8_t message[16];
        while (systest::receiveAll(fd, message, sizeof message)) {
            message[4] = 0x80;
            std::memset(message + 12, 0, 4);
            if (!systest::sendAll(fd, message, sizeof message))
                break;
        }
    }

    systest::LoopbackPeer peer_{serve};
};

// build/zolma on a free port of 127.0.0.1, logging errors only.
class Server {
public:
    Server()
    {
        char folder[] = "/tmp/zolma-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            fail("mkdtemp");
        folder_ = folder;
        port_ = systest::freeTcpPort();
        const std::string config = folder_ + "/zolma.cfg";
        std::ofstream(config) << "server:\n{\n  port = " << port_
                              << ";\n  interfaces = ( { name = \"127.0.0.1\"; } );\n};\n";
        const char* build = std::getenv("ZOLMA_BENCH_BUILD");
        const std::string binary = std::string(build && *build ? build : ZOLMA_BUILD_DIR) + "/zolma";
        std::vector<std::string> arguments = {binary, "-c", config, "-L", "error"};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The UUID file is looked for in the temporary folder, not in /var/lib.
        std::string appdata = "ZOLMA_APPDATA_DIR=" + folder_;
        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "ZOLMA_APPDATA_DIR=", 18) != 0)
                envp.push_back(*entry);
        }
        envp.push_back(appdata.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0)
            fail("fork");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Ready once it accepts a connection and answers on it.
        const auto end = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const int fd = systest::connectLoopback(port_);
            if (fd >= 0) {
                const bool answered = roundTrip(fd, 1, 1);
                close(fd);
                if (answered)
                    break;
            }
            if (Clock::now() > end)
                throw std::runtime_error("the server did not start: " + binary);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server()
    {
        stop();
        std::remove((folder_ + "/zolma.cfg").c_str());
        rmdir(folder_.c_str());
    }
    // SIGINT; after 30 s SIGKILL. Whether it ended on SIGINT; once only.
    bool stop()
    {
        if (pid_ < 0)
            return false;
        kill(pid_, SIGINT);
        int status = 0;
        const auto end = Clock::now() + std::chrono::seconds(30);
        bool ended = true;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                ended = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return ended;
    }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // VmRSS of the server process in kB.
    long residentKb() const { return systest::processStatusField(pid_, "VmRSS:"); }
    long threads() const { return systest::processStatusField(pid_, "Threads:"); }

private:

    std::string folder_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Round-trip times of one connection in microseconds.
std::vector<double> roundTrips(int fd, int count)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!roundTrip(fd, 0, static_cast<uint32_t>(i)))
            throw std::runtime_error("round trip failed");
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return samples;
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

// The server takes a few hundred connections of one address at most, so
// many connections come from several.
std::string sourceAddress(int connection)
{
    return "127.0.1." + std::to_string(1 + connection / 200);
}

// Requests per second with `connections` connections, each with one request
// outstanding at a time, over a fixed span.
double requestsPerSecond(uint16_t port, int connections)
{
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = systest::connectLoopback(port, sourceAddress(i));
        if (fd < 0)
            fail("connect");
        fds.push_back(fd);
    }
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    for (int fd : fds) {
        threads.emplace_back([&, fd] {
            while (!go)
                std::this_thread::yield();
            long count = 0;
            for (uint32_t id = 0; !stop && roundTrip(fd, 0, id); ++id)
                ++count;
            done += count;
        });
    }
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(kThroughputSpan);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : fds)
        close(fd);
    return static_cast<double>(done) / seconds;
}

void compareLatency(const Server& server, const Echo& echo, const char* placement)
{
    const int serverFd = systest::connectLoopback(server.port());
    const int echoFd = systest::connectLoopback(echo.port());
    if (serverFd < 0 || echoFd < 0)
        fail("connect");
    roundTrips(serverFd, 200); // warm-up
    roundTrips(echoFd, 200);
    std::vector<double> zolma;
    std::vector<double> plain;
    // Alternating rounds, so that both meet the same load on a shared machine.
    for (int round = 0; round < kLatencyRounds; ++round) {
        const std::vector<double> z = roundTrips(serverFd, kTripsPerRound);
        const std::vector<double> p = roundTrips(echoFd, kTripsPerRound);
        zolma.insert(zolma.end(), z.begin(), z.end());
        plain.insert(plain.end(), p.begin(), p.end());
    }
    close(serverFd);
    close(echoFd);
    const double z50 = percentile(zolma, 0.50), z99 = percentile(zolma, 0.99);
    const double p50 = percentile(plain, 0.50), p99 = percentile(plain, 0.99);
    std::printf("round trip of request 0, %zu samples each, %s:\n", zolma.size(), placement);
    std::printf("  zolma       p50 %7.1f us  p99 %7.1f us\n", z50, z99);
    std::printf("  plain echo  p50 %7.1f us  p99 %7.1f us\n", p50, p99);
    std::printf("  ratio       p50 %7.2f     p99 %7.2f\n", z50 / p50, z99 / p99);
}

void compareThroughput(const Server& server, const Echo& echo)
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

bool haveStrace()
{
    return access("/usr/bin/strace", X_OK) == 0;
}

// strace -c over every thread of the server while `count` requests 0 are
// served on one connection; prints the calls per request.
void countWithStrace(const Server& server, int fd, int count)
{
    char output[] = "/tmp/zolma-bench-strace-XXXXXX";
    const int outputFd = mkstemp(output);
    if (outputFd < 0)
        fail("mkstemp");
    close(outputFd);
    const std::string pid = std::to_string(server.pid());
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/strace", "strace", "-c", "-f", "-o", output, "-p", pid.c_str(), nullptr);
        _exit(127);
    }
    // strace needs a moment to attach; requests before that are not counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    roundTrips(fd, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);
    std::ifstream summary(output);
    std::string line;
    std::printf("  strace -c, per request (calls made at least once per 4 requests):\n");
    while (std::getline(summary, line)) {
        std::vector<std::string> fields;
        for (size_t at = 0; at < line.size();) {
            const size_t begin = line.find_first_not_of(' ', at);
            if (begin == std::string::npos)
                break;
            const size_t end = std::min(line.find(' ', begin), line.size());
            fields.push_back(line.substr(begin, end - begin));
            at = end;
        }
        if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        const double calls = std::atof(fields[3].c_str());
        if (calls * 4 >= count)
            std::printf("    %-18s %6.2f\n", fields.back().c_str(), calls / count);
    }
    std::remove(output);
}

void countSystemCalls(const Server& server)
{
    constexpr int count = 5000;
    const int fd = systest::connectLoopback(server.port());
    if (fd < 0)
        fail("connect");
    roundTrips(fd, 200);
    std::printf("system calls of the server per request 0 on one connection (%d requests):\n", count);
    if (haveStrace())
        countWithStrace(server, fd, count);
    else
        std::printf("  strace is not installed: the other system calls are not counted\n");
    close(fd);
}

// Connections that have each been answered once: the server has made their
// clients, and their threads run.
std::vector<int> answeredConnections(const Server& server, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = systest::connectLoopback(server.port(), sourceAddress(i));
        if (fd < 0 || !roundTrip(fd, 1, static_cast<uint32_t>(i)))
            fail("connection " + std::to_string(i));
        fds.push_back(fd);
    }
    return fds;
}

void measureIdleMemory(const Server& server, int count)
{
    const long before = server.residentKb();
    const std::vector<int> fds = answeredConnections(server, count);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = server.residentKb();
    for (int fd : fds)
        close(fd);
    std::printf("resident memory: %ld kB before, %ld kB with %d idle connections: %.1f kB per connection\n", before,
                after, count, static_cast<double>(after - before) / count);
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from the connect of a new client to the answer to its request
// 1; with a deadline, nothing when the answer did not come by then. Each
// from the next of 250 addresses: an ended client counts for its address
// until it is deleted, and one address would soon meet its cap.
std::optional<double> newClientWait(const Server& server, std::optional<std::chrono::seconds> deadline = {})
{
    static int next = 0;
    const std::string source = "127.0.2." + std::to_string(1 + next++ % 250);
    const auto start = Clock::now();
    const int fd = systest::connectLoopback(server.port(), source);
    if (fd < 0)
        fail("new client");
    if (deadline) {
        const timeval limit{static_cast<time_t>(deadline->count()), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    const bool answered = roundTrip(fd, 1, 1);
    close(fd);
    if (!answered && !deadline)
        fail("new client");
    return answered ? std::optional<double>(millisecondsSince(start)) : std::nullopt;
}

// Sends request 0s on the connection and reads none of the replies, until
// the server has stopped reading (its replies are held back, then the
// socket buffers fill): no byte goes out for five seconds (a loaded machine can
// keep the server from reading for a second or two).
void fillQueues(int fd)
{
    std::vector<uint8_t> requests(16 * 4096, 0);
    for (size_t at = 0; at < requests.size(); at += 16)
        requests[at + 4] = 0x40;
    size_t sent = 0;
    for (;;) {
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, 5000) <= 0)
            return;
        // Whole requests only, so that the stream stays in step.
        const ssize_t n = ::send(fd, requests.data() + sent % 16, requests.size() - sent % 16, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            fail("send");
        if (n > 0)
            sent += size_t(n);
    }
}

// Connections answered once, each with its queues full as fillQueues leaves
// them, filled side by side.
std::vector<int> fullConnections(const Server& server, int count)
{
    const std::vector<int> fds = answeredConnections(server, count);
    std::vector<std::thread> fillers;
    for (int fd : fds)
        fillers.emplace_back(fillQueues, fd);
    for (std::thread& filler : fillers)
        filler.join();
    std::printf("  server resident memory with their queues full: %ld kB\n", server.residentKb());
    return fds;
}

// One round: the longest wait of a new client while the connections that
// open() makes end, and how long the server took to let them all go
// (milliseconds).
std::pair<double, double> waitWhileEnding(const Server& server, const std::function<std::vector<int>()>& open)
{
    const long threadsBefore = server.threads();
    for (int fd : open())
        close(fd);
    double longest = 0;
    // Until the thread of every ended client but the last new one is gone,
    // and at least for a while.
    const auto closed = Clock::now();
    double allGone = 0;
    for (;;) {
        const bool gone = server.threads() <= threadsBefore + 1;
        if (gone && allGone == 0)
            allGone = millisecondsSince(closed);
        if (gone && millisecondsSince(closed) >= 500)
            return {longest, allGone};
        longest = std::max(longest, *newClientWait(server));
    }
}

void measureEnding(int connections, int rounds, bool full)
{
    Server server;
    std::vector<double> waits;
    std::printf("longest wait of a new client for request 1 while %d clients%s end at once:\n", connections,
                full ? " with full queues" : "");
    for (int round = 0; round < rounds; ++round) {
        const auto [wait, allGone] = waitWhileEnding(server, [&] {
            return full ? fullConnections(server, connections) : answeredConnections(server, connections);
        });
        waits.push_back(wait);
        std::printf("  round %d: %8.1f ms (all gone after %.0f ms)\n", round + 1, wait, allGone);
    }
    std::printf("  p50 %.1f ms, worst %.1f ms over %d rounds\n", percentile(waits, 0.5), percentile(waits, 1.0),
                rounds);
}

// Device-list clients that have had their list and never read again, from
// several addresses.
std::vector<int> silentWatchers(const Server& server, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = systest::connectLoopback(server.port(), "127.0.5." + std::to_string(1 + i / 200));
        if (fd < 0 || !roundTrip(fd, 0x101, static_cast<uint32_t>(i)))
            fail("watcher " + std::to_string(i));
        fds.push_back(fd);
    }
    return fds;
}

void measureDeviceFlood(int watchers, int seconds)
{
    constexpr auto deadline = std::chrono::seconds(10);
    Server server;
    const long startKb = server.residentKb();
    const std::vector<int> silent = silentWatchers(server, watchers);
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::thread opener([&] {
        const int fd = systest::connectLoopback(server.port());
        const std::vector<uint8_t> open = systest::openPayload(20001);
        for (uint32_t id = 0; fd >= 0 && !stop && roundTrip(fd, 0x102, id, open) && roundTrip(fd, 0x100, id); ++id)
            ++cycles;
        close(fd);
    });
    std::vector<double> waits;
    int unanswered = 0;
    long peakKb = 0;
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
        const std::optional<double> wait = newClientWait(server, deadline);
        waits.push_back(wait ? *wait : 1000.0 * deadline.count());
        unanswered += !wait;
        peakKb = std::max(peakKb, server.residentKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long endKb = server.residentKb();
    const auto stopping = Clock::now();
    const bool ended = server.stop();
    const double stopMs = millisecondsSince(stopping);
    stop = true;
    opener.join();
    for (int fd : silent)
        close(fd);
    std::printf("new client's request 1 while %d device-list clients do not read and 20001 is opened and closed "
                "(%ld cycles in %d s):\n",
                watchers, cycles.load(), seconds);
    std::printf("  p50 %.1f ms, worst %.1f ms over %zu clients, %d not answered within %lld s\n",
                percentile(waits, 0.5), percentile(waits, 1.0), waits.size(), unanswered,
                static_cast<long long>(deadline.count()));
    std::printf("  resident memory: %ld kB at start, peak %ld kB, %ld kB at the end\n", startKb, peakKb, endKb);
    std::printf("  SIGINT: %s after %.0f ms\n", ended ? "ended" : "not ended, killed", stopMs);
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--ending-full") == 0;
    const bool ending = full || (argc > 1 && std::strcmp(argv[1], "--ending") == 0);
    const bool flood = argc > 1 && std::strcmp(argv[1], "--device-flood") == 0;
    const int first = ending || flood ? 2 : 1;
    const int idle =
        argc > first ? std::max(1, std::atoi(argv[first])) : full ? 16 : ending ? 3000 : flood ? 255 : 500;
    // Each client of the server costs a few descriptors; the child inherits the limit.
    sched_getaffinity(0, sizeof g_allCpus, &g_allCpus);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("descriptor limit: %llu (hard %llu)\n", static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(limit.rlim_max));
    try {
        if (flood) {
            measureDeviceFlood(idle, argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
            return 0;
        }
        if (ending) {
            measureEnding(idle, argc > 3 ? std::max(1, std::atoi(argv[3])) : 7, full);
            return 0;
        }
        Echo echo;
        Server server;
        std::printf("zolma over loopback TCP against a plain 16-byte echo in this program\n");
        compareLatency(server, echo, "threads where the scheduler puts them");
        const int cpu = sched_getcpu();
        g_sharedCpu = cpu;
        pinThread(0, cpu);
        pinProcess(server.pid(), cpu);
        const std::string placement = "client, echo and server on CPU " + std::to_string(cpu);
        compareLatency(server, echo, placement.c_str());
        g_sharedCpu = -1;
        pinThread(0, -1);
        pinProcess(server.pid(), -1);
        compareThroughput(server, echo);
        countSystemCalls(server);
        // On a server of its own: the threads of the throughput runs leave
        // their stacks and heap resident for the next ones.
        Server fresh;
        measureIdleMemory(fresh, idle);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ServerBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
