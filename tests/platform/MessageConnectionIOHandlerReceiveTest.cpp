// The receiving side of the message connection: messages cut at any byte,
// input held back, the room a payload grows into and holds against the budget.
#include "platform/MessageConnectionIOHandler.h"

#include "tests/platform/ErrorText.h"
#include "tests/platform/MessageConnectionIOHandlerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using Qorvan::ZAMP::MessageConnectionIOHandler;
using ::testing::ElementsAre;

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
        if (self->dropping)
            self->handler->dropIncomplete();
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
    // The callback drops what is incomplete, as an owner that ends the
    // connection while it serves a message does.
    bool dropping = false;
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

// An owner that ends the connection while it serves a message (an
// instrument removed during the request) drops what is incomplete: the
// message being served is not, and holds its room until it is freed.
TEST_F(MessageConnectionIOHandlerReceiveTest, AServedMessageHoldsItsRoomWhenTheConnectionIsDroppedMeanwhile)
{
    dropping = true;
    for (const size_t size : {size_t{9}, size_t{300001}}) {
        SCOPED_TRACE(size);
        deliver(*std::unique_ptr<Message>(event(6, size)));
        EXPECT_EQ(heldAtDelivery, costOf(size)) << "given back while it was served";
        EXPECT_EQ(budget.held, 0u);
    }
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
