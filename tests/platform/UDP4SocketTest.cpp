/*
 * Sends and receives real datagrams over loopback, then checks failure results and socket options.
 * Binding to port 0 lets the system choose a free port, which boundPort() supplies to the other
 * side. The calls answer in different ways: bind() and sendTo() with a bool, the setters with 0
 * for success, receiveFrom() with a byte count or -1.
 */
#include "platform/UDP4Socket.h"

#include "tests/platform/ConnectionTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>

namespace {

using namespace testsupport;

TEST(UDP4SocketTest, ReceiveFromReportsTheSenderInHostOrder)
{
    // Every 127.x.y.z address is local, so the sender's address can have
    // different first and last bytes.
    const uint32_t senderAddress = 0x7F010214; // 127.1.2.20
    UDP4Socket receiver;
    UDP4Socket sender;
    ASSERT_TRUE(receiver.bind(loopback, 0));
    ASSERT_TRUE(sender.bind(senderAddress, 0));
    ASSERT_TRUE(sender.sendTo("Qorvan#?", 8, loopback, boundPort(receiver)));
    char buffer[1500];
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, &address, &port), 8);
    EXPECT_EQ(0, std::memcmp(buffer, "Qorvan#?", 8));
    // Swapped bytes would read 0x1402017F here, so a missing conversion cannot go unnoticed.
    EXPECT_EQ(address, senderAddress);
    EXPECT_EQ(port, boundPort(sender));
}

TEST(UDP4SocketTest, FailedReceiveLeavesAddressAlone)
{
    UDP4Socket receiver;
    ASSERT_TRUE(receiver.bind(loopback, 0));
    // No datagram is coming; a blocking socket would hang the test in receiveFrom().
    ASSERT_EQ(receiver.setBlocking(false), 0);
    char buffer[16];
    uint32_t address = 1;
    uint16_t port = 2;
    EXPECT_EQ(receiver.receiveFrom(buffer, sizeof buffer, &address, &port), -1);
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(port, 2);
}

TEST(UDP4SocketTest, SendToFailureAnswersFalse)
{
    UDP4Socket sender;
    // A datagram larger than any IPv4 datagram can be.
    static char big[70000];
    EXPECT_FALSE(sender.sendTo(big, sizeof big, loopback, 9));
}

TEST(UDP4SocketTest, BroadcastAndPacketInfoOptions)
{
    UDP4Socket socket;
    EXPECT_FALSE(socket.isBroadcast());
    EXPECT_EQ(socket.setBroadcast(true), 0);
    EXPECT_TRUE(socket.isBroadcast());
    EXPECT_FALSE(socket.isPacketInfo());
    EXPECT_EQ(socket.setPacketInfo(true), 0);
    EXPECT_TRUE(socket.isPacketInfo());
}

} // namespace
