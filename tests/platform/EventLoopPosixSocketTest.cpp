// Sockets served by the loop: write events on request, reads one at a time,
// paused reading, accepts and datagrams, and descriptors that are not open.
#include "platform/EventLoopPosix.h"

#include "platform/Connection.h"
#include "platform/UDP4Socket.h"
#include "tests/platform/ConnectionTestSupport.h"
#include "tests/platform/EventLoopPosixFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace testsupport;
using ::testing::ElementsAre;

std::string eventNames(short events)
{
    std::string names;
    for (const auto& [bit, name] : {std::pair{FD_READ, "read"}, {FD_WRITE, "write"}, {FD_ACCEPT, "accept"}, {FD_CLOSE, "close"}})
        if (events & bit)
            names += names.empty() ? name : std::string("+") + name;
    return names;
}

// A connected socket is writable at once: one FD_WRITE after registration,
// then none until a write would block, the owner asks, and the peer drains.
TEST_F(EventLoopPosixTest, WriteEventIsReportedOnceAndAgainOnlyWhenAskedFor)
{
    auto [client, server] = tcpPair();
    ASSERT_EQ(client->setBlocking(false), 0);
    Handler onSocket{{}, [&](Connection*, short events) { journal.add(eventNames(events)); }};
    EventLoopPosix loop;
    loop.addSocket(client.get(), FD_READ | FD_WRITE | FD_CLOSE, Handler::socket, &onSocket);
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    EXPECT_THAT(journal.entries(), ElementsAre("write"));

    // Fill the connection until a write would block; nobody reads yet.
    std::vector<char> chunk(1 << 16, 'x');
    size_t written = 0;
    for (int64_t n; (n = client->write(chunk.data(), chunk.size())) > 0;)
        written += size_t(n);
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    // Asked from another thread than the loop's.
    loop.requestWriteEvent(client.get());
    loop.requestWriteEvent(client.get());
    idle();
    EXPECT_EQ(journal.size(), 1u);

    size_t drained = 0;
    while (drained < written) {
        const int64_t n = server->read(chunk.data(), chunk.size());
        ASSERT_GT(n, 0);
        drained += size_t(n);
    }
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("write", "write"));
}

TEST_F(EventLoopPosixTest, WriteRequestIsIgnoredWithoutWriteEvents)
{
    auto [client, server] = tcpPair();
    Handler onSocket{{}, [&](Connection*, short events) { journal.add(eventNames(events)); }};
    EventLoopPosix loop;
    loop.addSocket(client.get(), FD_READ | FD_CLOSE, Handler::socket, &onSocket);
    loop.requestWriteEvent(client.get());
    loop.requestWriteEvent(server.get());
    loop.start();
    idle();
    loop.stop();
    EXPECT_TRUE(journal.entries().empty());
}

// Reading is level-triggered: each pass one read, and a source earlier in the
// wait list is served between two reads. The peer's close comes once all that
// it sent has been read, and only once.
TEST_F(EventLoopPosixTest, ReadsOneAtATimeAndReportsTheCloseOnceAfterTheData)
{
    for (const bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "abortive close" : "orderly close");
        Journal seen;
        auto [client, server] = tcpPair();
        ASSERT_EQ(server->setBlocking(false), 0);
        Event between;
        Handler onBetween = resetting(seen, "between");
        Handler onSocket{{}, [&](Connection* socket, short events) {
                             if (events & FD_READ) {
                                 char byte = 0;
                                 if (socket->read(&byte, 1) == 1)
                                     seen.add(std::string(1, byte));
                                 if (byte == 'c')
                                     between.set();
                             }
                             if (events & FD_CLOSE)
                                 seen.add("close");
                         }};
        EventLoopPosix loop;
        loop.addEvent(&between, Handler::handle, &onBetween);
        loop.addSocket(server.get(), FD_READ | FD_CLOSE, Handler::socket, &onSocket);
        ASSERT_EQ(client->write("abcde", 5), 5);
        if (abortive) {
            loop.start();
            ASSERT_TRUE(waitFor([&] { return seen.count("e") == 1; }));
            const linger abort{1, 0};
            setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client.reset();
        loop.start();
        ASSERT_TRUE(waitFor([&] { return seen.count("close") == 1; }));
        idle();
        loop.stop();
        EXPECT_THAT(seen.entries(), ElementsAre("a", "b", "c", "between", "d", "e", "close"));
    }
}

// While reading is paused the peer's data and its orderly close wait in the
// socket; a reset is still reported. Resumed, both come in order.
TEST_F(EventLoopPosixTest, APausedSocketIsNotReadUntilResumed)
{
    for (const bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "abortive close" : "orderly close");
        Journal seen;
        auto [client, server] = tcpPair();
        ASSERT_EQ(server->setBlocking(false), 0);
        EventLoopPosix loop;
        Event resume;
        Handler onResume{[&](void*) {
                             resume.reset();
                             loop.pauseReading(server.get(), false);
                         },
                         {}};
        Handler onSocket{{}, [&](Connection* socket, short events) {
                             char byte = 0;
                             if ((events & FD_READ) && socket->read(&byte, 1) == 1)
                                 seen.add(std::string(1, byte));
                             if (events & FD_CLOSE)
                                 seen.add("close");
                         }};
        loop.addEvent(&resume, Handler::handle, &onResume);
        loop.addSocket(server.get(), FD_READ | FD_CLOSE, Handler::socket, &onSocket);
        loop.pauseReading(server.get(), true);
        ASSERT_EQ(client->write("ab", 2), 2);
        if (abortive) {
            const linger abort{1, 0};
            setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client.reset();
        loop.start();
        if (abortive) {
            ASSERT_TRUE(waitFor([&] { return seen.count("close") == 1; }));
            idle();
            loop.stop();
            EXPECT_THAT(seen.entries(), ElementsAre("close"));
            continue;
        }
        idle();
        EXPECT_TRUE(seen.entries().empty());
        resume.set();
        ASSERT_TRUE(waitFor([&] { return seen.count("close") == 1; }));
        idle();
        loop.stop();
        EXPECT_THAT(seen.entries(), ElementsAre("a", "b", "close"));
    }
}

TEST_F(EventLoopPosixTest, ListeningSocketReportsAccept)
{
    const auto listening = listener();
    std::vector<std::unique_ptr<Connection>> accepted;
    Handler onListener{{}, [&](Connection* socket, short events) {
                           // The loop hands back the registered object.
                           accepted.emplace_back(dynamic_cast<TCPSocket&>(*socket).accept());
                           journal.add(eventNames(events));
                       }};
    EventLoopPosix loop;
    loop.addSocket(listening.get(), FD_ACCEPT, Handler::socket, &onListener);
    loop.start();
    TCP4Socket client;
    ASSERT_TRUE(client.connect(loopback, boundPort(*listening), nullptr));
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("accept"));
    ASSERT_NE(accepted.at(0), nullptr);
    EXPECT_EQ(accepted[0]->peerPort(), boundPort(client));
}

TEST_F(EventLoopPosixTest, DatagramSocketReportsRead)
{
    UDP4Socket receiver, sender;
    ASSERT_TRUE(receiver.bind(loopback, 0));
    Handler onDatagram{{}, [&](Connection* socket, short events) {
                           char buffer[64];
                           const int64_t n = dynamic_cast<UDP4Socket&>(*socket).receiveFrom(buffer, sizeof buffer, nullptr, nullptr);
                           journal.add(eventNames(events) + " " + std::string(buffer, size_t(std::max<int64_t>(n, 0))));
                       }};
    EventLoopPosix loop;
    loop.addSocket(&receiver, FD_READ, Handler::socket, &onDatagram);
    loop.start();
    ASSERT_TRUE(sender.sendTo("one", 3, loopback, boundPort(receiver)));
    ASSERT_TRUE(sender.sendTo("two", 3, loopback, boundPort(receiver)));
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("read one", "read two"));
}

// A descriptor that is not open is no reason to end the process or to spin:
// a socket gets FD_CLOSE once, an event is dropped, each with one log line,
// and the other sources are served as before.
TEST_F(EventLoopPosixTest, InvalidDescriptorsAreReportedOnceAndDropped)
{
    Connection notOpen(1 << 20);
    Event later;
    Handler onSocket{{}, [&](Connection*, short events) { journal.add(eventNames(events)); }};
    Handler onLater = resetting(journal, "later");
    EventLoopPosix loop;
    loop.addSocket(&notOpen, FD_READ | FD_WRITE | FD_CLOSE, Handler::socket, &onSocket);
    loop.addEvent(&later, Handler::handle, &onLater);
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    later.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("close", "later"));
    EXPECT_EQ(log.lines(), 1u);
    loop.removeSocket(&notOpen);
}

TEST_F(EventLoopPosixTest, InvalidEventIsDroppedFromTheWaitList)
{
    Event closed;
    Event later;
    Handler onClosed = resetting(journal, "closed"), onLater = resetting(journal, "later");
    EventLoopPosix loop;
    // The event's descriptor is closed behind its back (after the loop has
    // made its own, which would take the number); /dev/null takes the number
    // back before the event's own destructor closes it.
    const int number = closed.handle();
    ::close(number);
    loop.addEvent(&closed, Handler::handle, &onClosed);
    loop.addEvent(&later, Handler::handle, &onLater);
    loop.start();
    ASSERT_TRUE(waitFor([&] { return log.lines() == 1; }));
    later.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    loop.stop();
    loop.removeEvent(&closed);
    EXPECT_THAT(journal.entries(), ElementsAre("later"));
    EXPECT_EQ(log.lines(), 1u);
    const int placeholder = open("/dev/null", O_RDONLY);
    EXPECT_EQ(placeholder, number);
    if (placeholder != number)
        close(placeholder);
}

} // namespace
