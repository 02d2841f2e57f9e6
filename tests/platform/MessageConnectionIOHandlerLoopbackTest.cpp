#include "platform/EventLoopPosix.h"
#include "platform/MessageConnectionIOHandler.h"

#include "tests/platform/ConnectionTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using Qorvan::ZAMP::MessageConnectionIOHandler;
using ::testing::ElementsAreArray;

// The payload bytes of a message, made from its command so that the receiver
// can check every byte.
uint64_t word(uint32_t command, size_t index)
{
    uint64_t x = (uint64_t(command) << 32) ^ (index * 0x9E3779B97F4A7C15ull);
    x ^= x >> 29;
    return x * 0xBF58476D1CE4E5B9ull;
}

Message* patterned(uint32_t command, uint32_t payloadSize)
{
    Message* message = Message::createEvent(command, payloadSize, nullptr);
    for (size_t i = 0; i * 8 < payloadSize; ++i) {
        const uint64_t w = word(command, i);
        std::memcpy(message->payload() + i * 8, &w, std::min<size_t>(8, payloadSize - i * 8));
    }
    return message;
}

bool isIntact(const Message& message)
{
    for (size_t i = 0; i * 8 < message.payloadSize(); ++i) {
        const uint64_t w = word(message.command(), i);
        if (std::memcmp(message.payload() + i * 8, &w, std::min<size_t>(8, message.payloadSize() - i * 8)) != 0)
            return false;
    }
    return true;
}

// One side of a connection, run as the server runs a client: its own loop,
// the socket registered for reading, writing and closing, sends by queueing
// and flushing from any thread, and asks the loop for FD_WRITE whenever a
// flush leaves output waiting.
class Endpoint {
public:
    using OnMessage = std::function<void(Endpoint&, const Message&)>;

    Endpoint(Connection* connection, OnMessage onMessage)
        : m_handler(connection, &Endpoint::messageCallback, this)
        , m_onMessage(std::move(onMessage))
    {
        EXPECT_EQ(connection->setBlocking(false), 0);
        m_loop.addSocket(connection, FD_READ | FD_WRITE | FD_CLOSE, &Endpoint::socketCallback, this);
    }
    ~Endpoint()
    {
        m_loop.stop();
        m_loop.removeSocket(m_handler.connection());
    }

    void start() { m_loop.start(); }
    void enqueue(Message* message, uint32_t channel) { m_handler.enqueue(message, channel); }
    void flush()
    {
        if (!m_handler.flush())
            m_loop.requestWriteEvent(m_handler.connection());
    }
    void send(Message* message, uint32_t channel)
    {
        enqueue(message, channel);
        flush();
    }
    std::string failure() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    static void messageCallback(void* context, Message* message)
    {
        auto* self = static_cast<Endpoint*>(context);
        self->m_onMessage(*self, *message);
    }
    static void socketCallback(void* context, Connection*, short events)
    {
        static_cast<Endpoint*>(context)->onSocketEvent(events);
    }
    void onSocketEvent(short events)
    {
        try {
            if (events & FD_READ)
                m_handler.onReadable();
            if (events & FD_WRITE)
                flush();
            if (events & FD_CLOSE)
                throw std::runtime_error("closed");
        } catch (const std::exception& e) {
            m_loop.removeSocket(m_handler.connection());
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = e.what();
        }
    }

    MessageConnectionIOHandler m_handler;
    OnMessage m_onMessage;
    mutable std::mutex m_mutex;
    std::string m_failure;
    EventLoopPosix m_loop;
};

// What one side received: commands in order, and whether each was intact.
struct Arrivals {
    std::mutex mutex;
    std::vector<uint32_t> commands;
    bool allIntact = true;

    void add(const Message& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(message.command());
        allIntact = allIntact && isIntact(message);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands.size();
    }
};

constexpr uint32_t big = 24 << 20;
constexpr uint32_t bigBack = 12 << 20;

// Commands name the channel in their hundreds: 0xN00 + index.
uint32_t command(uint32_t channel, uint32_t index)
{
    return channel * 0x100 + index;
}

TEST(MessageConnectionIOHandlerLoopbackTest, FramedMessagesCrossALoopbackConnectionInPriorityOrder)
{
    auto [clientSocket, serverConnection] = tcpPair();
    // Buffers that cannot hold the big message, whatever the system's
    // autotuning limits are.
    const int buffer = 1 << 20;
    setsockopt(clientSocket->handle(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(serverConnection->handle(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    Arrivals atClient, atServer;
    Endpoint server(serverConnection.release(), [&](Endpoint&, const Message& m) { atServer.add(m); });
    // The client answers every message with a small patterned message on
    // channel 1 whose command is the one it received plus 0x1000; for the
    // big message it also sends a big one back on channel 2.
    Endpoint client(clientSocket.release(), [&](Endpoint& self, const Message& m) {
        atClient.add(m);
        self.send(patterned(m.command() + 0x1000, 100), 1);
        if (m.payloadSize() == big)
            self.send(patterned(command(2, 0x99), bigBack), 2);
    });
    server.start();

    // Queued before the first flush: channel order decides.
    server.enqueue(patterned(command(2, 1), big), 2);
    server.enqueue(patterned(command(2, 2), 10), 2);
    server.enqueue(patterned(command(1, 1), 1000), 1);
    server.enqueue(patterned(command(1, 2), 0), 1);
    server.enqueue(patterned(command(0, 1), 7), 0);
    server.flush();
    // The client does not read yet, so the big message cannot have been
    // finished: whatever comes now waits behind it, then goes by channel.
    std::thread other([&] {
        server.send(patterned(command(1, 3), 5000), 1);
        server.send(patterned(command(0, 2), 0), 0);
    });
    other.join();
    server.send(patterned(command(2, 3), 300), 2);
    server.send(patterned(command(0, 3), 64), 0);
    client.start();

    const std::vector<uint32_t> expected{command(0, 1), command(1, 1), command(1, 2), command(2, 1), command(0, 2),
                                         command(0, 3), command(1, 3), command(2, 2), command(2, 3)};
    ASSERT_TRUE(waitFor([&] { return atServer.size() == expected.size() + 1; }))
        << "client: " << client.failure() << ", server: " << server.failure();
    EXPECT_THAT(atClient.commands, ElementsAreArray(expected));
    EXPECT_TRUE(atClient.allIntact);
    EXPECT_TRUE(atServer.allIntact);
    // The answers come in the order of what they answer; the big message
    // back comes after the answer sent before it on a lower channel.
    std::vector<uint32_t> answers;
    for (const uint32_t c : atServer.commands)
        if (c != command(2, 0x99))
            answers.push_back(c - 0x1000);
    EXPECT_THAT(answers, ElementsAreArray(expected));
    const auto bigAt = std::find(atServer.commands.begin(), atServer.commands.end(), command(2, 0x99));
    const auto answerAt = std::find(atServer.commands.begin(), atServer.commands.end(), command(2, 1) + 0x1000);
    EXPECT_LT(answerAt, bigAt);
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(client.failure(), "");
}

} // namespace
