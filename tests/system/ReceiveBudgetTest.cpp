// What peers can make the server hold of messages that they never finish,
// and for how long: the receive budgets, and a time-out that a trickle of
// bytes does not keep restarting.
#include "tests/system/ServerTest.h"
#include "tests/system/TcpQueues.h"
#include "platform/MessageQueue.h"

#include "platform/LargeBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace systest;

namespace {

constexpr uint32_t MiB = 1 << 20;

class ReceiveBudgets : public ServerTest {
protected:
    // A request for a payload of that size, all but its last byte sent;
    // false when the server ended the connection on the way.
    static bool sendAllButOne(ProtocolClient& client, uint32_t size)
    {
        try {
            client.send(header(0, 0x40, 0, 1, size));
            const Bytes chunk(MiB, 0x5A);
            for (uint32_t sent = 0; sent < size - 1;) {
                const uint32_t n = std::min<uint32_t>(MiB, size - 1 - sent);
                client.send(Bytes(chunk.begin(), chunk.begin() + n));
                sent += n;
            }
        } catch (const ConnectionClosed&) {
            return false;
        }
        return true;
    }

    // A request for a payload of that size, all but its last byte sent; false
    // when the server ended the connection on the way.
    bool sendAllButOne(NumberedClient& peer, const std::string& source, uint32_t size)
    {
        if (!sendAllButOne(peer.client, size))
            return false;
        // Read by the server before the next peer sends: which message is
        // the largest depends on that order.
        return eventually([&] { return unreadByServer(source, peer.client.localPort(), port()) == 0; });
    }

    // The last byte: the request is complete and answered.
    static bool finish(NumberedClient& peer)
    {
        peer.client.send({0});
        const std::optional<WireMessage> reply = peer.client.receive(kDeadline);
        return reply && reply->kind() == Response && reply->status == 0;
    }

    // The line of a connection ended while it held the room of a message of
    // that size.
    std::string ended(const NumberedClient& peer, const std::string& source, uint32_t bytes, const char* budget)
    {
        return "Client #" + std::to_string(peer.number) + " (" + source + ") ended: it held " +
               std::to_string(Qorvan::ZAMP::MessageQueue::costOf(16 + bytes)) + " bytes, of the " + budget;
    }
};

} // namespace

// Two addresses hold partial messages up to the server's budget: the next
// bytes end the largest message of the address that holds the most, not the
// one that arrives nor the largest of the server, and the others, and a
// small request from a third address, are served.
TEST_F(ReceiveBudgets, TheLargestIncompleteMessageIsEndedWhenABudgetIsReached)
{
    startServer(withLimits("memoryPerPeer=16777216,memory=25165824"));
    NumberedClient a1 = connectNumbered("127.0.0.2");
    NumberedClient a2 = connectNumbered("127.0.0.2");
    NumberedClient b1 = connectNumbered("127.0.0.3");
    NumberedClient b2 = connectNumbered("127.0.0.3");
    ASSERT_TRUE(sendAllButOne(a1, "127.0.0.2", 10 * MiB));
    ASSERT_TRUE(sendAllButOne(a2, "127.0.0.2", 1 * MiB));
    ASSERT_TRUE(sendAllButOne(b1, "127.0.0.3", 8 * MiB));
    // 19 MiB held; 127.0.0.3's second message passes the 24 of the server.
    ASSERT_TRUE(sendAllButOne(b2, "127.0.0.3", 5 * MiB));
    EXPECT_TRUE(b1.client.waitForClose());
    expectLog(ended(b1, "127.0.0.3", 8 * MiB, "25165824 bytes allowed in all"), "warning");

    ProtocolClient other(port(), "127.0.0.4");
    EXPECT_EQ(other.request(1).text(), "ZOLMA");
    EXPECT_TRUE(finish(a1));
    EXPECT_TRUE(finish(a2));
    EXPECT_TRUE(finish(b2));
}

// One address opens connection after connection, each with most of a large
// message: it never holds more than its budget, and the memory of the
// messages ended comes back.
TEST_F(ReceiveBudgets, ManyPartialMessagesOfOneAddressStayWithinItsBudget)
{
    // A line for every end.
    startServer(withLimits("memoryPerPeer=16777216,memory=25165824,refusalLogInterval=0.001"));
    const uint64_t before = server().residentBytes();
    std::vector<NumberedClient> peers;
    for (int i = 0; i < 10; ++i) {
        peers.push_back(connectNumbered("127.0.0.2"));
        sendAllButOne(peers.back(), "127.0.0.2", 12 * MiB);
    }
    // Each message ends the one before it, once it grows past 4 MiB.
    for (size_t i = 0; i + 1 < peers.size(); ++i) {
        EXPECT_TRUE(peers[i].client.waitForClose()) << i;
        expectLog(ended(peers[i], "127.0.0.2", 12 * MiB, "16777216 bytes allowed per address"), "warning");
    }
    if (!builtWithSanitizer()) {
        // The sanitizers' allocators keep what is freed for a while.
        const uint64_t held = server().residentBytes() - before;
        EXPECT_LT(held, uint64_t{48} * MiB) << "120 MiB were sent";
    }
    EXPECT_TRUE(finish(peers.back()));
}

// Many addresses hold partial messages of a few MiB up to the server's
// budget, round after round, each on connections of its own: once they have
// gone, the server's memory is back near where it started, not at the peak
// that the client threads' buffers reached.
TEST_F(ReceiveBudgets, TheMemoryOfEndedMessagesGoesBackToTheSystem)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "the sanitizers' allocators keep what is freed on purpose";
    startServer(withLimits("memoryPerPeer=16777216,memory=67108864"));
    const uint64_t before = server().residentBytes();
    uint64_t peak = before;
    for (int round = 0; round < 4; ++round) {
        std::vector<ProtocolClient> peers;
        for (int address = 2; address < 10; ++address) {
            for (uint32_t size : {2 * MiB, 3 * MiB + 12345, 5 * MiB + 777}) {
                peers.emplace_back(port(), "127.0.0." + std::to_string(address));
                sendAllButOne(peers.back(), size + uint32_t(round) * 65536);
            }
        }
        peak = std::max(peak, server().residentBytes());
    }
    EXPECT_GT(peak - before, uint64_t{32} * MiB) << "the attack held little";
    // The last round's connections are closed; only their clients' ends are
    // awaited here, not the return of memory. What stays is at most the
    // buffers kept for reuse.
    const uint64_t kept = LargeBuffers::defaultBound;
    const bool returned = eventually([&] { return server().residentBytes() < before + kept + 16 * MiB; },
                                     std::chrono::milliseconds(10000));
    EXPECT_TRUE(returned) << (server().residentBytes() - before) / MiB << " MiB still held, peak "
                          << (peak - before) / MiB << " MiB above the start";
    ProtocolClient other(port(), "127.0.0.10");
    EXPECT_EQ(other.request(1).text(), "ZOLMA");
}

// Within a message, a byte now and then is no progress: the connection is
// ended at the receive time-out. One that sends 64 KiB at a time is not.
TEST_F(ReceiveBudgets, ATrickleWithinAMessageIsEndedAtTheReceiveTimeOut)
{
    startServer(withLimits("receiveTimeout=3"));
    ProtocolClient trickle(port(), "127.0.0.2");
    ProtocolClient steps(port(), "127.0.0.3");
    constexpr uint32_t step = 64 * 1024;
    trickle.send(header(0, 0x40, 0, 1, MiB));
    steps.send(header(0, 0x40, 0, 2, 4 * step));
    bool trickleEnded = false;
    // Every 250 ms a byte of the trickle for 5 s; every second a step, the
    // fourth completing its message at about 4 s.
    for (int tick = 1; tick <= 20; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        try {
            if (!trickleEnded)
                trickle.send({0x5A});
        } catch (const ConnectionClosed&) {
            trickleEnded = true;
        }
        if (tick % 4 == 0 && tick <= 16)
            steps.send(Bytes(step, 0x5A));
    }
    EXPECT_TRUE(trickleEnded) << "the trickle still holds its message after 5 s";
    const std::optional<WireMessage> reply = steps.receive(kDeadline);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 2u);
}
