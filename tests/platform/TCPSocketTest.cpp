/*
 * Runs the socket classes against real sockets on the local machine. It checks how much one write
 * takes, compares options with what getsockopt reports, and tries accept and connect where they
 * must fail. The last tests delete sockets through their base classes and look at the descriptor
 * afterwards.
 */
#include "platform/TCPSocket.h"

#include "platform/IP4Socket.h"
#include "platform/TCP4Socket.h"
#include "platform/UDP4Socket.h"
#include "tests/platform/ConnectionTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

namespace {

using namespace testsupport;

// Only EBADF means closed; any other failure of fcntl still counts as open.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(TCPSocketTest, OneWriteOffersAtMostTheSendBuffer)
{
    auto [client, server] = tcpPair();
    ASSERT_GT(client->sendBufferSize(), 0);
    // The data has to exceed the send buffer, or the write below would not show the limit.
    ASSERT_LT(client->sendBufferSize(), 1000000);
    const std::vector<char> data(1000000, 'x');
    // The socket blocks, so what is offered is sent whole.
    EXPECT_EQ(client->write(data.data(), data.size()), client->sendBufferSize());
    EXPECT_EQ(client->write(data.data(), 10), 10);
}

TEST(TCPSocketTest, SendBufferSizeIsReadAtCreation)
{
    TCP4Socket socket;
    int size = 0;
    socklen_t length = sizeof size;
    getsockopt(socket.handle(), SOL_SOCKET, SO_SNDBUF, &size, &length);
    EXPECT_EQ(socket.sendBufferSize(), size);
}

TEST(TCPSocketTest, Options)
{
    TCP4Socket socket;
    EXPECT_TRUE(socket.setNoDelay(true));
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(socket.handle(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(socket.setLinger(true, 0));
    linger lingerValue{};
    // getsockopt overwrites the length with the size it returned, so it is set again for the
    // larger struct.
    length = sizeof lingerValue;
    getsockopt(socket.handle(), SOL_SOCKET, SO_LINGER, &lingerValue, &length);
    EXPECT_EQ(lingerValue.l_onoff, 1);
    EXPECT_EQ(lingerValue.l_linger, 0);
}

TEST(TCPSocketTest, AcceptWithoutPendingConnectionGivesNull)
{
    const auto listening = listener();
    // On a blocking socket the accept below would wait forever, as no client connects.
    ASSERT_EQ(listening->setBlocking(false), 0);
    EXPECT_EQ(listening->accept(), nullptr);
}

TEST(TCPSocketTest, BindToAllAddressesAndConnectFailure)
{
    TCP4Socket socket;
    // Port 0 lets the system choose a free port, which boundPort then looks up.
    EXPECT_TRUE(socket.bind(0, 0));
    EXPECT_EQ(socket.localAddress(), 0u);
    // The port is bound but does not listen.
    TCP4Socket other;
    int error = 0;
    EXPECT_FALSE(other.connect(loopback, boundPort(socket), &error));
    EXPECT_EQ(error, ECONNREFUSED);
    EXPECT_FALSE(other.connect(loopback, boundPort(socket), nullptr));
}

// Deleting through any base closes the one shared descriptor (and a missing
// virtual destructor shows under the address sanitizer).
template <typename Base, typename Derived>
void expectDeletionClosesSocket()
{
    auto* socket = new Derived;
    // Taken before the delete, as the object is gone afterwards. Nothing opens a descriptor before
    // the last check, so the number cannot have been reused.
    const int fd = socket->handle();
    ASSERT_TRUE(isOpen(fd));
    delete static_cast<Base*>(socket);
    EXPECT_FALSE(isOpen(fd));
}

TEST(TCPSocketTest, DeletionThroughABaseClosesTheSocket)
{
    expectDeletionClosesSocket<Connection, TCP4Socket>();
    expectDeletionClosesSocket<Socket, TCP4Socket>();
    expectDeletionClosesSocket<IP4Socket, TCP4Socket>();
    expectDeletionClosesSocket<TCPSocket, TCP4Socket>();
    expectDeletionClosesSocket<UDPSocket, UDP4Socket>();
    expectDeletionClosesSocket<IP4Socket, UDP4Socket>();
}

} // namespace
