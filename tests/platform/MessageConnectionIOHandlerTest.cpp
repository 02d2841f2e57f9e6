#include "platform/MessageConnectionIOHandler.h"

#include "tests/platform/ErrorText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Qorvan::ZAMP::MessageConnectionIOHandler;
using ::testing::ElementsAre;

// A connection that takes written bytes up to a budget and then reports that
// it would block, or fails as told.
class ScriptedConnection : public Connection {
public:
    std::vector<uint8_t> written;
    size_t budget = SIZE_MAX;
    int failure = 0;
    bool writesNothing = false;

    int64_t write(const void* data, size_t length) override
    {
        if (failure) {
            errno = failure;
            return -1;
        }
        if (writesNothing)
            return 0;
        const size_t n = std::min(length, budget);
        if (n == 0) {
            errno = EAGAIN;
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        written.insert(written.end(), bytes, bytes + n);
        budget -= n;
        return int64_t(n);
    }
};

struct Received {
    uint32_t command;
    std::vector<uint8_t> payload;
};

// The messages in a written byte stream, which must end on a message boundary.
std::vector<Received> parse(const std::vector<uint8_t>& stream)
{
    std::vector<Received> messages;
    size_t at = 0;
    while (at < stream.size()) {
        MessageHeader header;
        if (at + sizeof header > stream.size()) {
            ADD_FAILURE() << "the stream ends inside a header";
            break;
        }
        std::memcpy(&header, stream.data() + at, sizeof header);
        at += sizeof header;
        if (at + header.payloadSize > stream.size()) {
            ADD_FAILURE() << "the stream ends inside a payload";
            break;
        }
        messages.push_back({header.command, {stream.begin() + long(at), stream.begin() + long(at + header.payloadSize)}});
        at += header.payloadSize;
    }
    return messages;
}

std::vector<uint32_t> commands(const std::vector<Received>& messages)
{
    std::vector<uint32_t> result;
    for (const auto& m : messages)
        result.push_back(m.command);
    return result;
}

Message* event(uint32_t command, size_t payloadSize = 4)
{
    std::vector<uint8_t> payload(payloadSize);
    for (size_t i = 0; i < payloadSize; ++i)
        payload[i] = uint8_t(command + i);
    return Message::createEvent(command, uint32_t(payloadSize), payload.data());
}

// A budget that grants up to a limit and keeps count of what is held; the
// senders of a test may reserve and release at once.
class CountingBudget : public Qorvan::ZAMP::ConnectionBudget {
public:
    bool reserve(uint64_t bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++reservations;
        if (held + bytes > limit)
            return false;
        held += bytes;
        most = std::max(most, held);
        return true;
    }
    void release(uint64_t bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LE(bytes, held);
        held -= bytes;
    }

    std::mutex mutex;
    uint64_t limit = UINT64_MAX;
    uint64_t held = 0;
    uint64_t most = 0;
    int reservations = 0;
};

uint64_t costOf(uint64_t payloadBytes)
{
    return Qorvan::ZAMP::MessageQueue::costOf(sizeof(MessageHeader) + payloadBytes);
}

class MessageConnectionIOHandlerSendTest : public ::testing::Test {
protected:
    ScriptedConnection* connection = new ScriptedConnection;
    // Declared before the handler, which gives its bytes back when destroyed.
    CountingBudget budget;
    MessageConnectionIOHandler handler{connection, nullptr, nullptr, &budget};
};

TEST_F(MessageConnectionIOHandlerSendTest, LowestChannelGoesFirst)
{
    handler.enqueue(event(2), 2);
    handler.enqueue(event(1), 1);
    handler.enqueue(event(0), 0);
    handler.enqueue(event(11), 1);
    EXPECT_TRUE(handler.flush());
    EXPECT_THAT(commands(parse(connection->written)), ElementsAre(0, 1, 11, 2));
    EXPECT_TRUE(handler.allQueuesEmpty());
}

TEST_F(MessageConnectionIOHandlerSendTest, MessageOnceBegunIsFinishedFirst)
{
    handler.enqueue(event(2, 1 << 20), 2);
    connection->budget = 1 << 19;
    EXPECT_FALSE(handler.flush());
    EXPECT_EQ(handler.queueSize(2), 1u);
    handler.enqueue(event(0), 0);
    handler.enqueue(event(1), 1);
    connection->budget = SIZE_MAX;
    EXPECT_TRUE(handler.flush());
    const auto messages = parse(connection->written);
    ASSERT_THAT(commands(messages), ElementsAre(2, 0, 1));
    const std::unique_ptr<Message> expected(event(2, 1 << 20));
    EXPECT_EQ(messages[0].payload, std::vector<uint8_t>(expected->payload(), expected->payload() + (1 << 20)));
}

// The front is cut inside the block it shares with the messages behind it.
TEST_F(MessageConnectionIOHandlerSendTest, ClearQueueKeepsThePartlyWrittenFront)
{
    handler.enqueue(event(19, 10), 2);
    handler.enqueue(event(20, 1000), 2);
    handler.enqueue(event(21), 2);
    handler.enqueue(event(22), 2);
    connection->budget = 26 + 100;
    EXPECT_FALSE(handler.flush());
    handler.clearQueue(2);
    EXPECT_EQ(handler.queueSize(2), 1u);
    handler.enqueue(event(10), 1);
    handler.clearQueue(1);
    EXPECT_TRUE(handler.isQueueEmpty(1));
    connection->budget = SIZE_MAX;
    EXPECT_TRUE(handler.flush());
    EXPECT_THAT(commands(parse(connection->written)), ElementsAre(19, 20));
}

// Every queued message holds its cost until it is freed: written whole,
// cleared or destroyed with the handler; a partly written one holds all of
// it still. Small messages behind others share blocks, each held whole from
// its first message to its last one's end.
TEST_F(MessageConnectionIOHandlerSendTest, QueuedMessagesHoldTheirCostUntilFreed)
{
    using Qorvan::ZAMP::MessageQueue;
    const auto queuedCost = [&] {
        return handler.queuedCost(0) + handler.queuedCost(1) + handler.queuedCost(2);
    };
    struct Queued {
        uint32_t channel;
        size_t payload;
    };
    const Queued queued[] = {{0, 0}, {1, 16}, {1, 70000}, {2, 1000}, {2, 16}, {2, 16}};
    for (const Queued& q : queued)
        EXPECT_TRUE(handler.enqueue(event(7, q.payload), q.channel));
    const uint64_t firstBlock = MessageQueue::firstBlockBytes + MessageQueue::blockOverhead;
    EXPECT_EQ(handler.queuedCost(1), costOf(16) + costOf(70000)) << "none packed behind a large one";
    EXPECT_EQ(handler.queuedCost(2), costOf(1000) + firstBlock) << "two small ones in one block";
    EXPECT_EQ(budget.held, queuedCost());

    connection->budget = 10;
    EXPECT_FALSE(handler.flush());
    EXPECT_EQ(budget.held, queuedCost());
    EXPECT_EQ(handler.queuedCost(0), costOf(0)) << "partly written";
    connection->budget = sizeof(MessageHeader) + 16 - 10 + 100;
    EXPECT_FALSE(handler.flush());
    EXPECT_EQ(handler.queuedCost(0), 0u);
    EXPECT_EQ(handler.queuedCost(1), costOf(70000)) << "one written, one begun";
    handler.clearQueue(1);
    EXPECT_EQ(handler.queuedCost(1), costOf(70000)) << "the partly written front stays";
    handler.clearQueue(2);
    EXPECT_EQ(budget.held, costOf(70000));

    auto* other = new ScriptedConnection;
    {
        MessageConnectionIOHandler destroyed(other, nullptr, nullptr, &budget);
        for (const Queued& q : queued)
            destroyed.enqueue(event(8, q.payload), q.channel);
    }
    EXPECT_EQ(budget.held, costOf(70000)) << "destroyed with their handler";
    connection->budget = SIZE_MAX;
    EXPECT_TRUE(handler.flush());
    EXPECT_EQ(budget.held, 0u);
}

// A peer that reads nothing makes the server hold its small replies at about
// their bytes: a million replies of 32 bytes cost their bytes and at most one
// block more, in blocks that go back as soon as their last message has gone
// out.
TEST_F(MessageConnectionIOHandlerSendTest, SmallMessagesAreHeldAtAboutTheirBytes)
{
    constexpr int count = 1000000;
    constexpr uint64_t slack = Qorvan::ZAMP::MessageQueue::largestBlockBytes + 1024;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(handler.enqueue(Message::createResponse(uint32_t(i), 0, 16, nullptr), 1));
    EXPECT_EQ(handler.queueSize(1), size_t(count));
    EXPECT_LT(budget.held, uint64_t(count) * 32 + slack);
    EXPECT_GE(budget.held, uint64_t(count) * 32);
    EXPECT_EQ(budget.held, handler.queuedCost(1));

    connection->budget = (count / 2) * 32 + 5;
    EXPECT_FALSE(handler.flush());
    EXPECT_EQ(handler.queueSize(1), size_t(count / 2));
    EXPECT_LT(budget.held, uint64_t(count / 2) * 32 + 2 * slack) << "the written half's blocks went back";
    EXPECT_EQ(budget.held, handler.queuedCost(1));
    connection->budget = SIZE_MAX;
    EXPECT_TRUE(handler.flush());
    EXPECT_EQ(budget.held, 0u);
    const auto messages = parse(connection->written);
    ASSERT_EQ(messages.size(), size_t(count));
    for (int i = 0; i < count; i += 99991) {
        MessageHeader header;
        std::memcpy(&header, connection->written.data() + size_t(i) * 32, sizeof header);
        EXPECT_EQ(header.id, uint32_t(i)) << "in the order they came";
    }
}

// Small messages packed together go out in one write, but the lowest
// channel still goes next wherever one of them ends: a cut through the
// third packed message finishes it, and the message of channel 0 that came
// meanwhile goes before the fourth.
TEST_F(MessageConnectionIOHandlerSendTest, PackedMessagesGiveWayWhereOneEnds)
{
    for (uint32_t command = 20; command < 26; ++command)
        handler.enqueue(event(command, 100), 2);
    connection->budget = 2 * 116 + 50;
    EXPECT_FALSE(handler.flush());
    EXPECT_EQ(handler.queueSize(2), 4u);
    handler.enqueue(event(0), 0);
    handler.enqueue(event(1), 1);
    handler.clearQueue(1);
    handler.enqueue(event(10), 1);
    connection->budget = SIZE_MAX;
    EXPECT_TRUE(handler.flush());
    const auto messages = parse(connection->written);
    EXPECT_THAT(commands(messages), ElementsAre(20, 21, 22, 0, 10, 23, 24, 25));
    const std::unique_ptr<Message> expected(event(22, 100));
    EXPECT_EQ(messages[2].payload, std::vector<uint8_t>(expected->payload(), expected->payload() + 100));
}

// A message beyond the budget is destroyed, not queued (the leak checker
// sees it); one that fits still is.
TEST_F(MessageConnectionIOHandlerSendTest, AMessageTheBudgetRefusesIsNotQueued)
{
    budget.limit = costOf(1000) + costOf(16);
    EXPECT_TRUE(handler.enqueue(event(1, 1000), 1));
    EXPECT_FALSE(handler.enqueue(event(2, 1000), 1));
    EXPECT_TRUE(handler.enqueue(event(3, 16), 0));
    EXPECT_EQ(handler.queueSize(1), 1u);
    EXPECT_TRUE(handler.flush());
    EXPECT_THAT(commands(parse(connection->written)), ElementsAre(3, 1));
    EXPECT_EQ(budget.held, 0u);
}

TEST_F(MessageConnectionIOHandlerSendTest, ChannelNumbersAboveTwoAreRefused)
{
    // The refused message is destroyed all the same (the leak checker sees it).
    EXPECT_THROW(handler.enqueue(event(3), 3), std::out_of_range);
    EXPECT_THROW(handler.clearQueue(3), std::out_of_range);
    EXPECT_THROW(handler.queueSize(3), std::out_of_range);
    EXPECT_THROW(handler.isQueueEmpty(3), std::out_of_range);
    EXPECT_TRUE(handler.allQueuesEmpty());
}

TEST_F(MessageConnectionIOHandlerSendTest, WriteFailuresLeaveTheQueues)
{
    handler.enqueue(event(1), 1);
    connection->failure = EPIPE;
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { handler.flush(); }), "write() failed!");
    connection->failure = 0;
    connection->writesNothing = true;
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { handler.flush(); }), "bytesWritten == 0");
    EXPECT_EQ(handler.queueSize(1), 1u);
}

TEST_F(MessageConnectionIOHandlerSendTest, InterruptedWriteIsTriedAgain)
{
    struct Interrupting : ScriptedConnection {
        int interruptions = 2;
        int64_t write(const void* data, size_t length) override
        {
            if (interruptions-- > 0) {
                errno = EINTR;
                return -1;
            }
            return ScriptedConnection::write(data, length);
        }
    };
    auto* interrupting = new Interrupting;
    MessageConnectionIOHandler own(interrupting, nullptr, nullptr);
    own.enqueue(event(5), 0);
    EXPECT_TRUE(own.flush());
    EXPECT_THAT(commands(parse(interrupting->written)), ElementsAre(5));
}

TEST_F(MessageConnectionIOHandlerSendTest, DestructionFreesQueuedMessagesAndClosesTheConnection)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        auto* scripted = new ScriptedConnection;
        MessageConnectionIOHandler own(scripted, nullptr, nullptr);
        own.enqueue(event(1, 100), 1);
        own.enqueue(event(2), 2);
        scripted->budget = 50;
        EXPECT_FALSE(own.flush());
        MessageConnectionIOHandler closing(new Connection(fds[0]), nullptr, nullptr);
        closing.enqueue(event(3), 0);
    }
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    close(fds[1]);
}

// Two threads send at once: the bytes of two messages never interleave and
// each thread's messages keep their order.
TEST_F(MessageConnectionIOHandlerSendTest, ConcurrentSendersWriteWholeMessages)
{
    const auto send = [&](uint32_t first) {
        for (uint32_t i = 0; i < 200; ++i) {
            handler.enqueue(event(first + i, 64 + i % 3 * 1000), 1 + first / 1000 % 2);
            handler.flush();
        }
    };
    std::thread a(send, 1000), b(send, 2000);
    a.join();
    b.join();
    const auto messages = parse(connection->written);
    ASSERT_EQ(messages.size(), 400u);
    uint32_t nextA = 1000, nextB = 2000;
    for (const auto& m : messages) {
        uint32_t& next = m.command < 2000 ? nextA : nextB;
        EXPECT_EQ(m.command, next++);
        EXPECT_EQ(m.payload[1], uint8_t(m.command + 1));
    }
}

// The receiving side over a real stream: the test writes into one end, the
// handler reads the other, non-blocking.
class MessageConnectionIOHandlerReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        handler = std::make_unique<MessageConnectionIOHandler>(
            new Connection(fds[0]), &MessageConnectionIOHandlerReceiveTest::collect, this, &budget);
        ASSERT_EQ(handler->connection()->setBlocking(false), 0);
    }
    void TearDown() override
    {
        if (peer >= 0)
            close(peer);
    }

    static void collect(void* context, Message* message)
    {
        auto* self = static_cast<MessageConnectionIOHandlerReceiveTest*>(context);
        self->received.push_back({message->command(), {message->payload(), message->payload() + message->payloadSize()}});
        self->heldAtDelivery = self->budget.held;
        if (self->holdAfter != 0 && self->received.size() % self->holdAfter == 0)
            self->handler->holdInput(true);
        if (self->throwing)
            throw std::runtime_error("callback failed");
    }

    void sendBytes(const void* data, size_t length) { ASSERT_EQ(::write(peer, data, length), ssize_t(length)); }
    void sendMessage(Message* message)
    {
        sendBytes(message->data(), message->size());
        delete message;
    }
    size_t unread() const
    {
        int count = 0;
        ioctl(handler->connection()->handle(), FIONREAD, &count);
        return size_t(count);
    }

    // The message's bytes in pieces of an odd size, each read as it comes.
    void deliver(const Message& message, size_t upTo = SIZE_MAX)
    {
        const size_t end = std::min(upTo, size_t(message.size()));
        for (size_t at = 0; at < end;) {
            const size_t n = std::min<size_t>(20011, end - at);
            sendBytes(message.data() + at, n);
            at += n;
            while (unread() > 0)
                handler->onReadable();
        }
    }

    int peer = -1;
    // Declared before the handler, which gives its bytes back when destroyed.
    CountingBudget budget;
    std::unique_ptr<MessageConnectionIOHandler> handler;
    std::vector<Received> received;
    uint64_t heldAtDelivery = 0;
    bool throwing = false;
    // Input is held back after every so many messages; 0 never.
    size_t holdAfter = 0;
};

TEST_F(MessageConnectionIOHandlerReceiveTest, HeaderByteByByteThenPayloadInThreeReads)
{
    const std::unique_ptr<Message> message(event(7, 9));
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_TRUE(received.empty()) << i;
        sendBytes(message->data() + i, 1);
        handler->onReadable();
    }
    for (size_t part = 0; part < 3; ++part) {
        EXPECT_TRUE(received.empty()) << part;
        sendBytes(message->payload() + 3 * part, 3);
        handler->onReadable();
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, 7u);
    EXPECT_EQ(received[0].payload, std::vector<uint8_t>(message->payload(), message->payload() + 9));
}

TEST_F(MessageConnectionIOHandlerReceiveTest, EmptyPayloadIsDeliveredWithItsHeader)
{
    sendMessage(Message::createEvent(9));
    handler->onReadable();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, 9u);
    EXPECT_TRUE(received[0].payload.empty());
}

// One read serves every message it takes whole, in order: a header cut at
// the end of what one read takes waits for the next, and a payload that goes
// on beyond it is read into its message.
TEST_F(MessageConnectionIOHandlerReceiveTest, EveryMessageOfOneReadIsServed)
{
    std::vector<std::unique_ptr<Message>> sent;
    for (uint32_t i = 0; i < 300; ++i)
        sent.emplace_back(event(i, 4));
    sent.emplace_back(event(300, 10000));
    sent.emplace_back(Message::createEvent(301));
    std::vector<uint8_t> stream;
    for (const auto& message : sent)
        stream.insert(stream.end(), message->data(), message->data() + message->size());
    sendBytes(stream.data(), stream.size());
    handler->onReadable();
    EXPECT_GT(received.size(), 100u) << "many from one read";
    EXPECT_LT(received.size(), 300u) << "a read takes a few KiB";
    while (unread() > 0)
        handler->onReadable();
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].command, sent[i]->command());
        EXPECT_EQ(received[i].payload,
                  std::vector<uint8_t>(sent[i]->payload(), sent[i]->payload() + sent[i]->payloadSize()));
    }
}

// Messages that one read took wait while the owner holds input back, also
// when nothing more comes from the peer, and are served when it lets go.
TEST_F(MessageConnectionIOHandlerReceiveTest, HeldBackMessagesWaitInWhatWasRead)
{
    holdAfter = 2;
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 5; ++i) {
        const std::unique_ptr<Message> message(event(i, 3));
        stream.insert(stream.end(), message->data(), message->data() + message->size());
    }
    sendBytes(stream.data(), stream.size());
    handler->onReadable();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(unread(), 0u);
    handler->serveStaged();
    EXPECT_EQ(received.size(), 2u) << "still held";
    handler->holdInput(false);
    handler->serveStaged();
    EXPECT_EQ(received.size(), 4u);
    handler->holdInput(false);
    handler->serveStaged();
    EXPECT_THAT(commands(received), ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(MessageConnectionIOHandlerReceiveTest, OversizedHeaderEndsTheConnection)
{
    MessageHeader header{3, 0xC0, 0, 0, 0, Message::maxPayloadSize + 1};
    sendBytes(&header, sizeof header);
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { handler->onReadable(); }), "Message to large");
    EXPECT_TRUE(received.empty());
}

// Heap bytes in use, as the allocator counts them (0 under a sanitizer's
// allocator, which keeps its own books).
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A peer's announced size is no allocation: the room grows with the bytes
// that come, and a header alone holds next to nothing.
TEST_F(MessageConnectionIOHandlerReceiveTest, AnnouncedPayloadIsNotHeldBeforeItArrives)
{
    MessageHeader header{3, 0xC0, 0, 0, 0, Message::maxPayloadSize};
    const size_t before = heapInUse();
    sendBytes(&header, sizeof header);
    handler->onReadable();
    EXPECT_LT(heapInUse() - before, size_t{1} << 20) << "the header alone";
    const std::vector<uint8_t> chunk(32 * 1024, 0x5A);
    for (int i = 0; i < 32; ++i) {
        sendBytes(chunk.data(), chunk.size());
        while (unread() > 0)
            handler->onReadable();
    }
    EXPECT_LT(heapInUse() - before, size_t{4} << 20) << "1 MiB of the payload";
    EXPECT_TRUE(received.empty());
}

// A payload that crosses the first room and several growths, in reads of
// odd sizes, arrives whole and in order.
TEST_F(MessageConnectionIOHandlerReceiveTest, LargePayloadArrivesWholeThroughTheGrowingRoom)
{
    for (const size_t size : {size_t{65536}, size_t{65537}, size_t{300001}}) {
        SCOPED_TRACE(size);
        received.clear();
        const std::unique_ptr<Message> message(event(6, size));
        deliver(*message);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].payload, std::vector<uint8_t>(message->payload(), message->payload() + size));
    }
}

TEST_F(MessageConnectionIOHandlerReceiveTest, ReadThatWouldBlockIsNoFailure)
{
    const std::unique_ptr<Message> message(event(4, 8));
    handler->onReadable();
    sendBytes(message->data(), 10);
    handler->onReadable();
    handler->onReadable();
    sendBytes(message->data() + 10, 6);
    handler->onReadable();
    handler->onReadable();
    sendBytes(message->payload(), 8);
    handler->onReadable();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].payload, std::vector<uint8_t>(message->payload(), message->payload() + 8));
}

TEST_F(MessageConnectionIOHandlerReceiveTest, PeerCloseAndReadFailureEndTheConnection)
{
    close(peer);
    peer = -1;
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { handler->onReadable(); }), "bytesRead == 0");
    MessageConnectionIOHandler broken(new Connection, nullptr, nullptr);
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { broken.onReadable(); }), "read() failed!");
}

// The received message is freed also when the callback throws, with or
// without a payload (the leak checker sees it), and the next message is
// received as usual.
TEST_F(MessageConnectionIOHandlerReceiveTest, MessageIsFreedWhenTheCallbackThrows)
{
    throwing = true;
    sendMessage(Message::createEvent(1));
    EXPECT_THROW(handler->onReadable(), std::runtime_error);
    sendMessage(event(2, 3));
    EXPECT_THROW(handler->onReadable(), std::runtime_error);
    const std::unique_ptr<Message> large(event(4, 100000));
    sendBytes(large->data(), 5000);
    handler->onReadable();
    sendBytes(large->data() + 5000, large->size() - 5000);
    EXPECT_THROW(while (unread() > 0) handler->onReadable(), std::runtime_error);
    throwing = false;
    sendMessage(event(3, 3));
    handler->onReadable();
    const std::vector<uint32_t> expected{1, 2, 4, 3};
    EXPECT_EQ(commands(received), expected);
}

TEST_F(MessageConnectionIOHandlerReceiveTest, HandlerWithoutCallbackDropsMessages)
{
    handler->setCallback(nullptr, nullptr);
    sendMessage(event(1, 2));
    handler->onReadable();
    handler->onReadable();
    EXPECT_TRUE(received.empty());
    handler->setCallback(&MessageConnectionIOHandlerReceiveTest::collect, this);
    const std::unique_ptr<Message> message(event(5));
    handler->invokeCallback(message.get());
    EXPECT_EQ(received.size(), 1u);
}

// Every message with a payload holds the cost of its room while it grows,
// and until it is freed after its delivery; one without holds nothing.
TEST_F(MessageConnectionIOHandlerReceiveTest, MessagesHoldTheirRoomAgainstTheBudget)
{
    deliver(*std::unique_ptr<Message>(event(8, 0)));
    EXPECT_EQ(budget.reservations, 0);
    for (const size_t size : {size_t{9}, size_t{65536}, size_t{65537}, size_t{300001}}) {
        SCOPED_TRACE(size);
        budget.most = 0;
        deliver(*std::unique_ptr<Message>(event(6, size)));
        EXPECT_EQ(budget.most, costOf(size));
        EXPECT_EQ(heldAtDelivery, costOf(size)) << "held until it is freed";
        EXPECT_EQ(budget.held, 0u);
    }
    // A size beyond the protocol's is refused before anything is reserved.
    budget.reservations = 0;
    MessageHeader header{3, 0xC0, 0, 0, 0, Message::maxPayloadSize + 1};
    sendBytes(&header, sizeof header);
    EXPECT_THROW(handler->onReadable(), std::runtime_error);
    EXPECT_EQ(budget.reservations, 0);
}

// A refused reservation ends the connection before the room grows; what the
// message held comes back when it is dropped, or with the handler.
TEST_F(MessageConnectionIOHandlerReceiveTest, ARefusedReservationEndsTheReceiving)
{
    budget.limit = 200000;
    const std::unique_ptr<Message> message(event(6, 300001));
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { deliver(*message); }), "Connection budget exceeded");
    EXPECT_EQ(budget.held, costOf(131072)) << "the room before the refused growth";
    EXPECT_TRUE(handler->isMessageIncomplete());
    handler->dropIncomplete();
    EXPECT_FALSE(handler->isMessageIncomplete());
    EXPECT_EQ(budget.held, 0u);

    TearDown();
    SetUp();
    deliver(*message, 100000);
    EXPECT_EQ(budget.held, costOf(131072));
    handler.reset();
    EXPECT_EQ(budget.held, 0u);
    EXPECT_TRUE(received.empty());
}

// An owner that ends the connection drops everything it still holds at
// once: the incomplete message with its budget, and the queues of all three
// channels, the partly written front included.
TEST_F(MessageConnectionIOHandlerReceiveTest, DiscardAllLeavesNothingHeld)
{
    deliver(*std::unique_ptr<Message>(event(6, 300001)), 100000);
    ASSERT_TRUE(handler->isMessageIncomplete());
    handler->enqueue(event(2, 4 << 20), 2);
    ASSERT_FALSE(handler->flush()) << "more than the socket buffer takes";
    for (uint32_t channel = 0; channel < 3; ++channel) {
        handler->enqueue(event(channel), channel);
        handler->enqueue(event(channel + 10), channel);
    }
    handler->discardAll();
    EXPECT_FALSE(handler->isMessageIncomplete());
    EXPECT_EQ(budget.held, 0u);
    EXPECT_TRUE(handler->allQueuesEmpty());
    for (uint32_t channel = 0; channel < 3; ++channel)
        EXPECT_EQ(handler->queuedCost(channel), 0u) << channel;
    EXPECT_TRUE(received.empty());
}

// What the owner watches to tell a trickle from a message that moves.
TEST_F(MessageConnectionIOHandlerReceiveTest, ReceivedBytesAndTheIncompleteMessageAreTold)
{
    const std::unique_ptr<Message> message(event(5, 40));
    sendBytes(message->data(), 10);
    handler->onReadable();
    EXPECT_FALSE(handler->isMessageIncomplete()) << "a header alone";
    sendBytes(message->data() + 10, 16);
    handler->onReadable();
    handler->onReadable();
    EXPECT_TRUE(handler->isMessageIncomplete());
    EXPECT_EQ(handler->receivedBytes(), 26u);
    sendBytes(message->data() + 26, message->size() - 26);
    handler->onReadable();
    EXPECT_FALSE(handler->isMessageIncomplete());
    EXPECT_EQ(handler->receivedBytes(), message->size());
}

} // namespace
