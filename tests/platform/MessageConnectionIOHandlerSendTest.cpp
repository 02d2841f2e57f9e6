// The sending side of the message connection: the order of its three
// channels, partly written messages, their cost against the budget, and write
// failures.
#include "platform/MessageConnectionIOHandler.h"

#include "tests/platform/ErrorText.h"
#include "tests/platform/MessageConnectionIOHandlerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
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

// A message made with its cost reserved is not made without room for it;
// queued, it reserves nothing more unless it opens a block, and its cost
// goes back once it is written. Destroyed unsent, or queued on a connection
// of another budget, it gives its own reservation back when it is freed.
TEST_F(MessageConnectionIOHandlerSendTest, AReservedMessageBringsItsReservationToTheQueue)
{
    using Qorvan::ZAMP::MessageQueue;
    const auto reserved = [](CountingBudget& on, size_t payload) {
        return Message::createReserved(on, MessageKind::Event, 0, 7, uint32_t(payload), false);
    };
    budget.limit = costOf(70000) - 1;
    EXPECT_EQ(reserved(budget, 70000), nullptr);
    budget.limit = UINT64_MAX;
    Message* large = reserved(budget, 70000);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(budget.held, costOf(70000));
    EXPECT_TRUE(handler.enqueue(large, 2));
    EXPECT_EQ(budget.reservations, 2) << "one refused, one made; none at the queue";
    EXPECT_EQ(budget.held, handler.queuedCost(2));
    EXPECT_TRUE(handler.enqueue(reserved(budget, 16), 2));
    EXPECT_EQ(budget.reservations, 4) << "the block it opens";
    EXPECT_EQ(handler.queuedCost(2), costOf(70000) + MessageQueue::firstBlockBytes + MessageQueue::blockOverhead);
    EXPECT_EQ(budget.held, handler.queuedCost(2)) << "its own cost given back beside its block";
    delete reserved(budget, 1000);
    EXPECT_EQ(budget.held, handler.queuedCost(2));

    CountingBudget other;
    EXPECT_TRUE(handler.enqueue(reserved(other, 1000), 1));
    EXPECT_EQ(other.held, costOf(1000)) << "until it is freed";
    EXPECT_EQ(budget.held, handler.queuedCost(2) + handler.queuedCost(1));
    EXPECT_TRUE(handler.flush());
    EXPECT_EQ(other.held, 0u);
    EXPECT_EQ(budget.held, 0u);
    EXPECT_THAT(commands(parse(connection->written)), ElementsAre(7, 7, 7));
    EXPECT_THROW(reserved(budget, Message::maxPayloadSize + 1), std::runtime_error);
    EXPECT_EQ(budget.reservations, 6) << "nothing reserved for it";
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

} // namespace
