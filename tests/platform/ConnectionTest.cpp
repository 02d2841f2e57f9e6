/*
 * Exercises a connection over real loopback TCP sockets: data transfer, address queries, closing
 * by the peer, blocking mode and receive timeout. Tests that need a peer take both ends from
 * tcpPair(), and resetting the client pointer is how they make the peer go away. The others query
 * an empty connection, which has no socket behind it.
 */
#include "platform/Connection.h"

#include "tests/platform/ConnectionTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>

namespace {

using namespace testsupport;

TEST(ConnectionTest, ReadAndWriteBothWays)
{
    auto [client, server] = tcpPair();
    EXPECT_EQ(client->write("ping", 4), 4);
    // Eight zeroed bytes for four-byte messages: the fifth stays zero, so the string comparisons
    // find a terminator after both reads.
    char buffer[8] = {};
    ASSERT_TRUE(server->readAll(buffer, 4));
    EXPECT_STREQ(buffer, "ping");
    EXPECT_TRUE(server->writeAll("pong", 4));
    ASSERT_TRUE(client->readAll(buffer, 4));
    EXPECT_STREQ(buffer, "pong");
}

TEST(ConnectionTest, AddressQueriesOfAConnectedPair)
{
    auto [client, server] = tcpPair();
    EXPECT_EQ(server->localAddress(), loopback);
    EXPECT_EQ(server->peerAddress(), loopback);
    EXPECT_EQ(server->peerPort(), boundPort(*client));
    EXPECT_EQ(server->peerAddressString(), "127.0.0.1");
    // Loopback is no Ethernet interface.
    EXPECT_EQ(server->linkSpeed(), 0.0);
}

TEST(ConnectionTest, ReadReturnsZeroAfterAnOrderlyClose)
{
    auto [client, server] = tcpPair();
    client.reset();
    char byte;
    // The closed client sent nothing, so the stream ends at once: read() reports that as 0, while
    // readAll() fails because its one byte never came.
    EXPECT_EQ(server->read(&byte, 1), 0);
    EXPECT_FALSE(server->readAll(&byte, 1));
}

TEST(ConnectionTest, PeerQueriesAnswerNothingOnceThePeerHasGone)
{
    auto [client, server] = tcpPair();
    // An abortive close: the peer's reset leaves the connection without a peer.
    const linger abort{1, 0};
    setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    client.reset();
    char byte;
    ASSERT_TRUE(waitFor([&] { return server->read(&byte, 1) < 0; }));
    EXPECT_EQ(server->peerAddress(), 0u);
    EXPECT_EQ(server->peerPort(), 0);
    EXPECT_EQ(server->peerAddressString(), "");
}

TEST(ConnectionTest, QueriesOfAnEmptyConnectionFail)
{
    Connection empty;
    EXPECT_EQ(empty.handle(), Connection::invalidSocket);
    EXPECT_EQ(empty.localAddress(), 0u);
    EXPECT_EQ(empty.peerAddress(), 0u);
    EXPECT_EQ(empty.peerAddressString(), "");
    EXPECT_EQ(empty.write("x", 1), -1);
    EXPECT_NE(empty.setBlocking(false), 0);
    // A request for zero bytes is already met, so it succeeds even with no socket and a null
    // buffer.
    EXPECT_TRUE(empty.readAll(nullptr, 0));
}

TEST(ConnectionTest, NonBlockingReadWouldBlock)
{
    auto [client, server] = tcpPair();
    ASSERT_EQ(server->setBlocking(false), 0);
    EXPECT_TRUE(fcntl(server->handle(), F_GETFL) & O_NONBLOCK);
    char byte;
    EXPECT_EQ(server->read(&byte, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    ASSERT_EQ(server->setBlocking(true), 0);
    EXPECT_FALSE(fcntl(server->handle(), F_GETFL) & O_NONBLOCK);
}

TEST(ConnectionTest, ReceiveTimeout)
{
    auto [client, server] = tcpPair();
    EXPECT_THROW(server->setReceiveTimeout(-0.5), std::out_of_range);
    // The socket stays blocking, so the read waits about 50 ms and then fails with the same errno
    // as a non-blocking read.
    ASSERT_EQ(server->setReceiveTimeout(0.05), 0);
    char byte;
    EXPECT_EQ(server->read(&byte, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST(ConnectionTest, NotImplementedThrows)
{
    Connection empty;
    EXPECT_THROW(empty.notImplemented(), std::runtime_error);
}

TEST(ConnectionTest, WriteToAClosedPeerFailsWithoutSignal)
{
    auto [client, server] = tcpPair();
    // Linger on with zero seconds turns the close into a reset. After an orderly close a first
    // write could still succeed.
    const linger abort{1, 0};
    setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    client.reset();
    // Without MSG_NOSIGNAL the process would die of SIGPIPE here.
    const char data[1024] = {};
    EXPECT_TRUE(waitFor([&] { return server->write(data, sizeof data) < 0; }));
}

} // namespace
