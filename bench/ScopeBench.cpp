// Measures the measurement data path of the whole server over loopback TCP:
// build/zolma runs as a child on free ports of 127.0.0.1 with the simulated
// library, and each figure is compared with a plain loopback program in this
// process that moves the same bytes.
//
//   ScopeBench [rounds] [seconds]        (defaults 5 and 2)
//
// The environment variable ZOLMA_BENCH_BUILD, when set, names the folder of
// the zolma (and libqorvan.so) to measure instead of this build's.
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
#include "tests/system/ByteBuilder.h"
#include "tests/system/FreePorts.h"
#include "tests/system/LoopbackPeer.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/Requests.h"
#include "tests/system/ServerProcess.h"
#include "tests/system/SimulatorControl.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using systest::ByteBuilder;
using systest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSerial = 20002;
constexpr uint16_t kChannels = 4;
constexpr uint8_t kAllChannels = 0xF0; // bit 0 is the first bit of the vector's byte
constexpr double kStreamRate = 2.5e6;  // the top stream rate of 4 channels at 8 bits
constexpr int kBlockFetches = 10;
constexpr auto kProbeInterval = std::chrono::milliseconds(10);
constexpr auto kDeadline = std::chrono::seconds(60);

enum : uint32_t {
    commandNop = 0x000,
    commandOpenOscilloscope = 0x102,
    commandStart = 0x40A,
    commandStop = 0x40B,
    commandGetData = 0x40D,
    commandDataInfo = 0x40E,
    commandStreamEnded = 0x40F,
    commandStreamData = 0x416,
    commandConnectionTest = 0x417,
    commandConnectionTestData = 0x418,
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Clock::time_point secondsFromNow(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

int connectTo(uint16_t port)
{
    const int fd = systest::connectLoopback(port);
    if (fd < 0)
        fail("cannot connect to port " + std::to_string(port));
    return fd;
}

// One received message: its header and the first bytes of its payload; the
// rest of the payload is read and dropped, as a client that only counts.
struct Received {
    uint32_t command = 0;
    uint8_t flags = 0;
    uint16_t status = 0;
    uint32_t id = 0;
    uint32_t payloadSize = 0;
    Bytes head;

    uint8_t kind() const { return flags >> 6; }
    uint32_t u32At(size_t offset) const
    {
        uint32_t value = 0;
        if (offset + 4 <= head.size())
            std::memcpy(&value, head.data() + offset, 4);
        return value;
    }
};

// Cuts the received stream into messages with one large receive buffer, so
// that the client costs about what a plain receiver of the same bytes costs.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buffer_(1 << 20) {}

    // The next message; nothing when none is complete at the deadline.
    std::optional<Received> next(Clock::time_point deadline)
    {
        // Nothing is taken unless a message has begun by the deadline; a
        // message begun is read to its end, whatever the deadline.
        if (begin_ == end_ && !fill(deadline))
            return std::nullopt;
        const auto rest = Clock::now() + kDeadline;
        uint8_t header[16];
        if (!take(header, sizeof header, rest))
            fail("a message was cut off");
        Received message;
        std::memcpy(&message.command, header, 4);
        message.flags = header[4];
        std::memcpy(&message.status, header + 6, 2);
        std::memcpy(&message.id, header + 8, 4);
        std::memcpy(&message.payloadSize, header + 12, 4);
        message.head.resize(std::min<size_t>(message.payloadSize, 64));
        if (!take(message.head.data(), message.head.size(), rest) ||
            !take(nullptr, message.payloadSize - message.head.size(), rest))
            fail("a message was cut off");
        return message;
    }

    Received nextBefore(Clock::time_point deadline)
    {
        std::optional<Received> message = next(deadline);
        if (!message)
            fail("no message from the server in time");
        return *message;
    }

private:
    // Copies (or, with no target, drops) the next bytes of the stream.
    bool take(uint8_t* target, size_t size, Clock::time_point deadline)
    {
        while (size > 0) {
            if (begin_ == end_ && !fill(deadline))
                return false;
            const size_t n = std::min(size, end_ - begin_);
            if (target != nullptr) {
                std::memcpy(target, buffer_.data() + begin_, n);
                target += n;
            }
            begin_ += n;
            size -= n;
        }
        return true;
    }

    bool fill(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd_, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t count = recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (count <= 0)
            fail("the connection closed");
        begin_ = 0;
        end_ = static_cast<size_t>(count);
        return true;
    }

    int fd_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// A connection to the server: requests may be sent from two threads.
class Client {
public:
    explicit Client(uint16_t port) : fd_(connectTo(port)), reader_(fd_) {}
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    uint32_t send(uint32_t command, const Bytes& payload = {})
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        const uint32_t id = nextId_++;
        const Bytes bytes = systest::message(command, 0x40, 0, id, payload);
        if (!systest::sendAll(fd_, bytes.data(), bytes.size()))
            fail("cannot send to the server");
        return id;
    }

    // Reads up to the response with this id; the messages before it go to
    // `seen`. Throws for an error status.
    Received awaitResponse(uint32_t id, const std::function<void(const Received&)>& seen = {})
    {
        const auto deadline = Clock::now() + kDeadline;
        for (;;) {
            Received message = reader_.nextBefore(deadline);
            if (message.kind() == 2 && message.id == id) {
                if (message.status != 0)
                    fail("request " + std::to_string(message.command) + " failed with status " +
                         std::to_string(message.status));
                return message;
            }
            if (seen)
                seen(message);
        }
    }

    Received request(uint32_t command, const Bytes& payload = {}) { return awaitResponse(send(command, payload)); }
    Reader& reader() { return reader_; }

private:
    int fd_;
    Reader reader_;
    std::mutex sendMutex_;
    uint32_t nextId_ = 1;
};

// The settings of 20002: every channel enabled at range 8, the trigger of
// channel 0 at mid range in block mode, the trigger inputs and outputs off.
Bytes settings(uint8_t measureModeBit, uint8_t resolution, double sampleFrequency, uint64_t recordLength)
{
    return systest::scopeSettings(static_cast<int8_t>(measureModeBit), sampleFrequency, recordLength,
                                  measureModeBit == 1, std::vector<bool>(kChannels, true), 2, resolution);
}

const Bytes& allChannels()
{
    static const Bytes bits = ByteBuilder().u32(kChannels).u8(kAllChannels);
    return bits;
}

uint64_t roundUpTo8(uint64_t value)
{
    return (value + 7) / 8 * 8;
}

// The size of a MeasurementData message for all four channels.
size_t dataMessageSize(uint64_t samples, uint64_t sampleSize)
{
    return 16 + 8 + kChannels * (8 + roundUpTo8(samples * sampleSize));
}

// A plain loopback peer in this process: per connection, a thread either
// answers every 16-byte request with `reply`, or, as a stream, sends `reply`
// over and over until the connection ends.
class PlainPeer {
public:
    PlainPeer(size_t replySize, bool stream) : reply_(replySize, 0x5A), stream_(stream)
    {
        const Bytes header = systest::header(commandStreamData, 0xC0, 0, 0, static_cast<uint32_t>(replySize - 16));
        std::copy(header.begin(), header.end(), reply_.begin());
        peer_ = std::make_unique<systest::LoopbackPeer>([this](int fd) { serve(fd); });
    }
    uint16_t port() const { return peer_->port(); }

private:
    void serve(int fd) const
    {
        uint8_t request[16];
        while (stream_ || recv(fd, request, sizeof request, MSG_WAITALL) == sizeof request) {
            if (!systest::sendAll(fd, reply_.data(), reply_.size()))
                break;
        }
    }

    std::vector<uint8_t> reply_;
    bool stream_;
    // Last: its connections use the reply, and they end before it goes.
    std::unique_ptr<systest::LoopbackPeer> peer_;
};

// build/zolma on free loopback ports, with the simulated library's control
// port, logging at level info (the bench waits for its "Listening" line).
class Server {
public:
    Server() : folder_(makeFolder())
    {
        const char* build = std::getenv("ZOLMA_BENCH_BUILD");
        const std::string binary = std::string(build && *build ? build : ZOLMA_BUILD_DIR) + "/zolma";
        port_ = systest::freeTcpPort();
        const uint16_t control = systest::freeUdpPort();
        const std::string config = folder_ + "/zolma.cfg";
        std::FILE* file = std::fopen(config.c_str(), "w");
        if (file == nullptr)
            fail("cannot write " + config);
        std::fprintf(file, "server:\n{\n  port = %u;\n  interfaces = ( { name = \"127.0.0.1\"; } );\n};\n", port_);
        std::fclose(file);
        const systest::Environment env = {
            {"QORVAN_SIM_CONTROL_PORT", std::to_string(control)},
            {"QORVAN_SIM_INIT", ""},
            {"QORVAN_SIM_SPEED", ""},
            {"ZOLMA_APPDATA_DIR", folder_},
        };
        process_ = std::make_unique<systest::ServerProcess>(std::vector<std::string>{binary, "-c", config, "-L", "info"},
                                                            env, folder_ + "/stderr.txt");
        const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_);
        if (!process_->waitForLog([&](const systest::LogLine& line) { return line.text.rfind(listening, 0) == 0; },
                                  std::chrono::milliseconds(kDeadline)))
            fail("the server did not start: " + binary);
        control_ = std::make_unique<systest::SimulatorControl>(control);
    }
    ~Server()
    {
        process_->stop(SIGINT, std::chrono::milliseconds(kDeadline));
        process_.reset();
        for (const char* name : {"/zolma.cfg", "/stderr.txt"})
            std::remove((folder_ + name).c_str());
        rmdir(folder_.c_str());
    }
    uint16_t port() const { return port_; }
    void simulator(const std::string& command)
    {
        const std::string answer = control_->command(command);
        if (answer != "OK")
            fail(command + ": " + answer);
    }

private:
    static std::string makeFolder()
    {
        char folder[] = "/tmp/zolma-scopebench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            fail("mkdtemp");
        return folder;
    }

    std::string folder_;
    uint16_t port_ = 0;
    std::unique_ptr<systest::ServerProcess> process_;
    std::unique_ptr<systest::SimulatorControl> control_;
};

// ---- Block data ----

// MB/s of `count` requests of 0x40D-sized replies from the plain peer.
double plainBlockRate(uint16_t port, size_t replySize)
{
    const int fd = connectTo(port);
    Reader reader(fd);
    const Bytes request = systest::message(commandGetData, 0x40, 0, 1, {});
    const auto start = Clock::now();
    for (int i = 0; i < kBlockFetches; ++i) {
        if (!systest::sendAll(fd, request.data(), request.size()))
            fail("plain request");
        reader.nextBefore(Clock::now() + kDeadline);
    }
    const double seconds = secondsSince(start);
    close(fd);
    return double(kBlockFetches) * double(replySize) / seconds / 1e6;
}

double zolmaBlockRate(Client& client, uint64_t samples, size_t replySize)
{
    const Bytes request = ByteBuilder().u32(0).u32(static_cast<uint32_t>(samples)).u16(kChannels).raw(allChannels());
    const auto start = Clock::now();
    for (int i = 0; i < kBlockFetches; ++i) {
        const Received reply = client.request(commandGetData, request);
        if (reply.u32At(0) != samples || reply.payloadSize + 16 != replySize)
            fail("0x40D answered " + std::to_string(reply.u32At(0)) + " samples in " +
                 std::to_string(reply.payloadSize) + " bytes");
    }
    return double(kBlockFetches) * double(replySize) / secondsSince(start) / 1e6;
}

// Starts a block measurement of the largest record and waits for its data.
void measureBlock(Client& client, uint8_t resolution, uint64_t samples)
{
    bool ready = false;
    client.awaitResponse(client.send(commandStart, settings(1, resolution, 100e6, samples)),
                         [&](const Received& m) { ready = ready || m.command == commandDataInfo; });
    const auto deadline = Clock::now() + kDeadline;
    while (!ready)
        ready = client.reader().nextBefore(deadline).command == commandDataInfo;
}

void benchBlock(Client& client, int rounds)
{
    std::printf("block data, 0x40D of the largest record, 4 channels, %d fetches a round:\n", kBlockFetches);
    for (const auto& [resolution, samples, sampleSize] :
         {std::tuple<uint8_t, uint64_t, uint64_t>{8, 2097152, 1}, {16, 1048576, 2}}) {
        measureBlock(client, resolution, samples);
        const size_t size = dataMessageSize(samples, sampleSize);
        PlainPeer plain(size, false);
        std::vector<double> zolma, loopback, ratios;
        for (int round = 0; round < rounds; ++round) {
            loopback.push_back(plainBlockRate(plain.port(), size));
            zolma.push_back(zolmaBlockRate(client, samples, size));
            ratios.push_back(zolma.back() / loopback.back());
        }
        std::printf("  %2u bits, %zu-byte replies: zolma %7.0f MB/s  plain %7.0f MB/s  ratio %.3f (target >= 0.6)\n",
                    unsigned(resolution), size, median(zolma), median(loopback), median(ratios));
    }
}

// ---- Stream and control requests ----

// Requests 0 and 0x417, alternately, every 10 ms from a thread of their own;
// the reader of the connection reports their responses.
class Prober {
public:
    // Probes go out only while active: not while this program is busy with
    // a plain measurement and reads nothing of the server.
    explicit Prober(Client& client, bool active) : client_(client), active_(active), thread_([this] { run(); }) {}
    ~Prober() { finish(); }

    void setActive(bool active) { active_ = active; }
    void finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Whether the message belongs to the probes: the response to one (its
    // round trip is noted), or the event 0x418 that ends a connection test.
    bool answered(const Received& message)
    {
        if (message.kind() == 3 && message.command == commandConnectionTestData)
            return true;
        if (message.kind() != 2)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto sent = sent_.find(message.id);
        if (sent == sent_.end())
            return false;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent->second.time).count();
        (sent->second.command == commandNop ? nop : connectionTest).push_back(ms);
        sent_.erase(sent);
        return true;
    }
    bool allAnswered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_ && sent_.empty();
    }

    std::vector<double> nop, connectionTest;

private:
    struct Sent {
        uint32_t command;
        Clock::time_point time;
    };
    void run()
    {
        for (uint64_t n = 0; !stop_; ++n) {
            if (!active_) {
                std::this_thread::sleep_for(kProbeInterval);
                continue;
            }
            const uint32_t command = n % 2 == 0 ? commandNop : commandConnectionTest;
            {
                // Noted before it is sent, so that a fast answer finds it.
                std::lock_guard<std::mutex> lock(mutex_);
                const uint32_t id = client_.send(command, command == commandNop ? Bytes{} : allChannels());
                sent_[id] = Sent{command, Clock::now()};
            }
            std::this_thread::sleep_for(kProbeInterval);
        }
    }

    Client& client_;
    std::mutex mutex_;
    std::map<uint32_t, Sent> sent_;
    std::atomic<bool> active_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct StreamRun {
    double megabytesPerSecond = 0;
    bool endedEarly = false;
};

// Reads the rest of what the server sends until nothing but answers to the
// probes has come for a while.
void drain(Client& client, Prober& prober, std::chrono::milliseconds quiet)
{
    for (auto end = Clock::now() + quiet; Clock::now() < end;) {
        const std::optional<Received> message = client.reader().next(end);
        if (message && !prober.answered(*message))
            end = Clock::now() + quiet;
    }
}

// One stream of `seconds`, with the probes running; then 0x40B.
StreamRun streamOnce(Client& client, double seconds, Prober& prober)
{
    StreamRun run;
    uint64_t bytes = 0;
    std::optional<Clock::time_point> first;
    const auto count = [&](const Received& m) {
        if (prober.answered(m))
            return;
        if (m.command == commandStreamData) {
            if (!first)
                first = Clock::now();
            else
                bytes += 16 + m.payloadSize;
        }
        run.endedEarly = run.endedEarly || m.command == commandStreamEnded;
    };
    client.awaitResponse(client.send(commandStart, settings(0, 8, kStreamRate, 0)), count);
    const auto end = secondsFromNow(seconds);
    while (Clock::now() < end) {
        if (std::optional<Received> message = client.reader().next(end))
            count(*message);
    }
    const double elapsed = first ? secondsSince(*first) : 0.0;
    run.megabytesPerSecond = elapsed > 0 ? double(bytes) / elapsed / 1e6 : 0.0;
    client.awaitResponse(client.send(commandStop), [&](const Received& m) { prober.answered(m); });
    return run;
}

double plainStreamRate(uint16_t port, double seconds)
{
    const int fd = connectTo(port);
    Reader reader(fd);
    uint64_t bytes = 0;
    reader.nextBefore(Clock::now() + kDeadline);
    const auto start = Clock::now();
    const auto end = secondsFromNow(seconds);
    while (Clock::now() < end) {
        const Received message = reader.nextBefore(Clock::now() + kDeadline);
        bytes += 16 + message.payloadSize;
    }
    const double rate = double(bytes) / secondsSince(start) / 1e6;
    close(fd);
    return rate;
}

void printLatency(const char* what, const std::vector<double>& nop, const std::vector<double>& test)
{
    std::printf("    %-22s request 0  p50 %8.3f ms  p99 %8.3f ms (%zu)   0x417  p50 %8.3f ms  p99 %8.3f ms (%zu)\n",
                what, percentile(nop, 0.5), percentile(nop, 0.99), nop.size(), percentile(test, 0.5),
                percentile(test, 0.99), test.size());
}

void benchStream(Server& server, Client& client, int rounds, double seconds)
{
    // The same pacing on the idle server: the oscilloscope open, nothing measured.
    Prober idle(client, true);
    const auto idleEnd = secondsFromNow(seconds);
    while (Clock::now() < idleEnd) {
        if (std::optional<Received> message = client.reader().next(idleEnd))
            idle.answered(*message);
    }
    idle.finish();
    while (!idle.allAnswered())
        idle.answered(client.reader().nextBefore(Clock::now() + kDeadline));

    const size_t recordSize = dataMessageSize(uint64_t(kStreamRate / 30.0), 1);
    PlainPeer plain(recordSize, true);
    std::printf("stream, 0x416 records of %zu bytes (4 channels, 8 bits, %.1f MS/s each), %d runs of %.1f s:\n",
                recordSize, kStreamRate / 1e6, rounds, seconds);
    printLatency("idle server:", idle.nop, idle.connectionTest);
    for (const int speed : {10, 100, 200}) {
        server.simulator("speed " + std::to_string(speed));
        std::vector<double> zolma, loopback, ratios;
        int early = 0;
        Prober prober(client, false);
        for (int round = 0; round < rounds; ++round) {
            loopback.push_back(plainStreamRate(plain.port(), seconds / 2));
            prober.setActive(true);
            const StreamRun run = streamOnce(client, seconds, prober);
            prober.setActive(false);
            // What the stream still sends after the stop (a record begun, 0x40F).
            drain(client, prober, std::chrono::milliseconds(300));
            zolma.push_back(run.megabytesPerSecond);
            ratios.push_back(run.megabytesPerSecond / loopback.back());
            early += run.endedEarly ? 1 : 0;
        }
        prober.finish();
        while (!prober.allAnswered())
            prober.answered(client.reader().nextBefore(Clock::now() + kDeadline));
        std::printf("  speed %3d: zolma %7.0f MB/s  plain %7.0f MB/s  ratio %.3f  ended early in %d of %d runs\n",
                    speed, median(zolma), median(loopback), median(ratios), early, rounds);
        printLatency("during the stream:", prober.nop, prober.connectionTest);
    }
    server.simulator("speed 1");
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 2.0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        Server server;
        Client client(server.port());
        client.request(commandOpenOscilloscope, systest::openPayload(kSerial));
        std::printf("zolma over loopback TCP, oscilloscope %u, against plain loopback peers in this program\n",
                    kSerial);
        benchBlock(client, rounds);
        benchStream(server, client, rounds, seconds);
        std::printf("targets: block >= 0.6 of plain; stream >= 1000 MB/s at speed 200 without an early end; "
                    "control p99 during a stream <= 1 ms\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ScopeBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
