// Measures the message connection over loopback TCP against plain blocking
// sockets moving the same bytes: the throughput of 16 MB messages, and the
// round trip of an empty message against a plain 16-byte echo. Prints both
// figures and their ratios.
//
//   MessageConnectionBench [rounds]
#include "platform/EventLoopPosix.h"
#include "platform/MessageConnectionIOHandler.h"
#include "platform/TCP4Socket.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Qorvan::ZAMP::MessageConnectionIOHandler;

constexpr uint32_t payloadSize = 16 << 20;
constexpr int messagesPerRound = 16;
constexpr int roundTrips = 20000;

struct Pair {
    std::unique_ptr<TCP4Socket> client;
    std::unique_ptr<Connection> server;
};

// One loopback connection with Nagle's delay off on both ends.
Pair connectedPair()
{
    TCP4Socket listener;
    if (!listener.bind(0x7F000001, 0) || !listener.listen(1))
        throw std::runtime_error("cannot listen on 127.0.0.1");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&address), &length);
    Pair pair{std::make_unique<TCP4Socket>(), nullptr};
    if (!pair.client->connect(0x7F000001, ntohs(address.sin_port), nullptr))
        throw std::runtime_error("cannot connect");
    pair.server.reset(listener.accept());
    pair.client->setNoDelay(true);
    const int on = 1;
    setsockopt(pair.server->handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return pair;
}

// Counts what a callback reports and wakes the main thread once the count it
// waits for is reached (not on every count, which would cost a wake-up each).
class Counter {
public:
    explicit Counter(int target)
        : m_target(target)
    {
    }
    // Only while nothing counts.
    void reset(int target)
    {
        m_count = 0;
        m_target = target;
    }
    void add()
    {
        if (++m_count != m_target.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }
    bool done() const { return m_count.load() >= m_target.load(); }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return done(); });
    }

private:
    std::atomic<int> m_target;
    std::atomic<int> m_count{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A connection served as the server serves a client: its own loop, one read
// per FD_READ, a flush per FD_WRITE, and FD_WRITE asked for whenever a flush
// leaves output waiting.
class Endpoint {
public:
    using OnMessage = void (*)(Endpoint& self, Message& message);

    Endpoint(Connection* connection, OnMessage onMessage, Counter& counter)
        : m_handler(connection, &Endpoint::messageCallback, this)
        , m_onMessage(onMessage)
        , counter(counter)
    {
        connection->setBlocking(false);
        m_loop.addSocket(connection, FD_READ | FD_WRITE | FD_CLOSE, &Endpoint::socketCallback, this);
        m_loop.start();
    }
    ~Endpoint()
    {
        m_loop.stop();
        m_loop.removeSocket(m_handler.connection());
    }

    void enqueue(Message* message, uint32_t channel) { m_handler.enqueue(message, channel); }
    void flush()
    {
        if (!m_handler.flush())
            m_loop.requestWriteEvent(m_handler.connection());
    }

private:
    static void messageCallback(void* context, Message* message)
    {
        auto* self = static_cast<Endpoint*>(context);
        self->m_onMessage(*self, *message);
    }
    static void socketCallback(void* context, Connection*, short events)
    {
        auto* self = static_cast<Endpoint*>(context);
        try {
            if (events & FD_READ)
                self->m_handler.onReadable();
            if (events & FD_WRITE)
                self->flush();
            if (events & FD_CLOSE)
                self->m_loop.removeSocket(self->m_handler.connection());
        } catch (const std::exception&) {
            self->m_loop.removeSocket(self->m_handler.connection());
        }
    }

    MessageConnectionIOHandler m_handler;
    OnMessage m_onMessage;
    EventLoopPosix m_loop;

public:
    Counter& counter;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes per second of one round of plain blocking sends and receives.
double plainThroughput()
{
    Pair pair = connectedPair();
    const size_t total = size_t(messagesPerRound) * (16 + payloadSize);
    std::vector<uint8_t> source(16 + payloadSize, 0x5A);
    std::vector<uint8_t> sink(16 + payloadSize);
    const auto start = Clock::now();
    std::thread sender([&] {
        for (int i = 0; i < messagesPerRound; ++i)
            pair.server->writeAll(source.data(), source.size());
    });
    for (size_t received = 0; received < total;) {
        const int64_t n = pair.client->read(sink.data(), std::min(sink.size(), total - received));
        if (n <= 0)
            throw std::runtime_error("plain receive failed");
        received += size_t(n);
    }
    const double seconds = secondsSince(start);
    sender.join();
    return double(total) / seconds;
}

// Bytes per second of one round through the message connection: the server
// side sends, the client side reassembles. The messages are built and filled
// before the clock starts, as a worker fills its message before sending.
double messageThroughput()
{
    Pair pair = connectedPair();
    std::vector<Message*> messages;
    for (int i = 0; i < messagesPerRound; ++i) {
        messages.push_back(Message::createEvent(uint32_t(i), payloadSize, nullptr));
        std::memset(messages.back()->payload(), 0x5A, payloadSize);
    }
    Counter sent(0), received(messagesPerRound);
    Endpoint sender(pair.server.release(), [](Endpoint&, Message&) {}, sent);
    Endpoint receiver(pair.client.release(), [](Endpoint& self, Message&) { self.counter.add(); }, received);
    // All are queued at once and one flush starts the sending; the sender's
    // loop thread carries on at each FD_WRITE, as when a worker sends on its
    // client's loop thread.
    const auto start = Clock::now();
    for (Message* message : messages)
        sender.enqueue(message, 2);
    sender.flush();
    received.wait();
    const double seconds = secondsSince(start);
    return double(messagesPerRound) * (16 + payloadSize) / seconds;
}

// Round trips on two standing connections, measured in alternating batches
// so that the plain echo and the message connection meet the same load.
class RoundTrips {
public:
    RoundTrips()
        : m_plain(connectedPair())
    {
        // The plain echo: blocking 16-byte receives and sends until the
        // connection closes.
        m_echo = std::thread([this] {
            uint8_t header[16];
            while (m_plain.server->readAll(header, sizeof header) && m_plain.server->writeAll(header, sizeof header)) {
            }
        });
        // The message connection: the server side answers each request with
        // an empty response; the client side sends the next request from its
        // loop thread until the batch is done. Both send as a client and the
        // server do, from their own loop threads.
        Pair framed = connectedPair();
        m_server = std::make_unique<Endpoint>(
            framed.server.release(),
            [](Endpoint& self, Message& request) {
                self.enqueue(Message::createResponse(request.id(), request.command()), 1);
                self.flush();
            },
            m_unused);
        m_client = std::make_unique<Endpoint>(
            framed.client.release(),
            [](Endpoint& self, Message&) {
                self.counter.add();
                if (self.counter.done())
                    return;
                self.enqueue(Message::createRequest(0), 1);
                self.flush();
            },
            m_answered);
    }
    ~RoundTrips()
    {
        m_client.reset();
        m_server.reset();
        m_plain.client.reset();
        m_echo.join();
    }

    // Seconds per round trip of a 16-byte plain echo.
    double plain(int count)
    {
        uint8_t header[16] = {};
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            m_plain.client->writeAll(header, sizeof header);
            m_plain.client->readAll(header, sizeof header);
        }
        return secondsSince(start) / count;
    }

    // Seconds per round trip of an empty request and its empty response.
    double framed(int count)
    {
        m_answered.reset(count);
        const auto start = Clock::now();
        m_client->enqueue(Message::createRequest(0), 1);
        m_client->flush();
        m_answered.wait();
        return secondsSince(start) / count;
    }

private:
    Pair m_plain;
    std::thread m_echo;
    Counter m_answered{0}, m_unused{0};
    std::unique_ptr<Endpoint> m_server, m_client;
};

// Plain and framed measurements alternate, so that both meet the same load on
// a shared machine; the best of each is compared, and the median of the
// per-round ratios is printed beside it.
struct Comparison {
    double plain;
    double framed;
    double medianRatio;
};

Comparison compare(int rounds, const std::function<double()>& plain, const std::function<double()>& framed,
                   bool higherIsBetter)
{
    std::vector<double> ratios;
    Comparison result{0, 0, 0};
    for (int i = 0; i < rounds; ++i) {
        const double p = plain();
        const double f = framed();
        ratios.push_back(f / p);
        const auto better = [&](double a, double b) { return i == 0 || (higherIsBetter ? a > b : a < b); };
        if (better(p, result.plain))
            result.plain = p;
        if (better(f, result.framed))
            result.framed = f;
    }
    std::sort(ratios.begin(), ratios.end());
    result.medianRatio = ratios[ratios.size() / 2];
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("loopback TCP, %d alternating rounds; best of each, and the median of the per-round ratios\n", rounds);
    const Comparison throughput = compare(rounds, plainThroughput, messageThroughput, true);
    std::printf("throughput, %d messages of 16 MB: plain %.0f MB/s, message connection %.0f MB/s, "
                "ratio %.2f, median %.2f (target >= 0.90)\n",
                messagesPerRound, throughput.plain / 1e6, throughput.framed / 1e6,
                throughput.framed / throughput.plain, throughput.medianRatio);
    // Round trips in short batches on standing connections.
    RoundTrips trips;
    const int batch = roundTrips / 10;
    const Comparison trip = compare(
        rounds * 10, [&] { return trips.plain(batch); }, [&] { return trips.framed(batch); }, false);
    std::printf("round trip, empty message: plain echo %.1f us, message connection %.1f us, "
                "ratio %.2f, median %.2f (target <= 1.50)\n",
                trip.plain * 1e6, trip.framed * 1e6, trip.framed / trip.plain, trip.medianRatio);
    return 0;
}
