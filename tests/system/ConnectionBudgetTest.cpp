// What a connection makes the server hold, at its cost in memory: replies
// that are never read, and the lines of the ends.
#include "tests/system/LoopbackSockets.h"
#include "tests/system/ServerTest.h"
#include "tests/system/TcpQueues.h"

#include "platform/MessageQueue.h"
#include "server/limits/ConnectionAccount.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace systest;

namespace {

constexpr uint32_t MiB = 1 << 20;

// That many request 0s back to back.
Bytes requestZeros(uint32_t count)
{
    Bytes bytes;
    bytes.reserve(size_t(count) * 16);
    for (uint32_t id = 1; id <= count; ++id) {
        const Bytes one = header(0, 0x40, 0, id, 0);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// A connection that sends and never reads, with a small receive buffer, so
// that what the server sends it stays in the server, not in the kernel.
struct QuietPeer {
    int fd = -1;
    uint16_t port = 0;
    unsigned number = 0;
    size_t line = 0;

    QuietPeer() = default;
    QuietPeer(QuietPeer&& other) noexcept
        : fd(std::exchange(other.fd, -1))
        , port(other.port)
        , number(other.number)
        , line(other.line)
    {
    }
    QuietPeer(const QuietPeer&) = delete;
    ~QuietPeer()
    {
        if (fd >= 0)
            close(fd);
    }
};

class ConnectionBudgets : public ServerTest {
protected:
    QuietPeer quietPeer(const std::string& source)
    {
        QuietPeer peer;
        peer.fd = connectLoopback(port(), source, 4096);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(peer.fd, reinterpret_cast<sockaddr*>(&local), &length);
        peer.port = ntohs(local.sin_port);
        const std::string connected = "connected (" + source + ":" + std::to_string(peer.port) + ")";
        const std::optional<size_t> line = server().waitForLog(
            [&](const LogLine& l) { return l.text.size() > connected.size() && l.text.ends_with(connected); },
            kDeadline);
        if (line) {
            peer.number = unsigned(std::stoul(server().log()[*line].text.substr(std::string("Client #").size())));
            peer.line = *line;
        }
        return peer;
    }

    // Request 0s that the server reads, or the end of the connection.
    bool pipeline(QuietPeer& peer, const std::string& source, uint32_t count)
    {
        const Bytes requests = requestZeros(count);
        if (!sendAll(peer.fd, requests.data(), requests.size()))
            return false;
        return eventually([&] { return unreadByServer(source, peer.port, port()) == 0 || ended(peer); });
    }

    // Sends the bytes and waits until the server has read them; false when
    // it ended the connection on the way.
    bool sendRead(NumberedClient& peer, const std::string& source, const Bytes& bytes)
    {
        try {
            peer.client.send(bytes);
        } catch (const ConnectionClosed&) {
            return false;
        }
        return eventually([&] { return unreadByServer(source, peer.client.localPort(), port()) == 0; });
    }

    // A request for a payload of that size, all but its last byte sent.
    bool sendAllButOne(NumberedClient& peer, const std::string& source, uint32_t size)
    {
        Bytes bytes = header(0, 0x40, 0, 1, size);
        bytes.resize(bytes.size() + size - 1, 0x5A);
        return sendRead(peer, source, bytes);
    }

    // Pipelines request 0s without reading until the server holds its
    // input back (nothing more of it is read for a second): the replies that
    // the server then holds, those in the kernel's queues not counted.
    uint64_t repliesHeldWhenInputStops(QuietPeer& peer, const std::string& source)
    {
        const Bytes requests = requestZeros(2000000);
        fcntl(peer.fd, F_SETFL, fcntl(peer.fd, F_GETFL) | O_NONBLOCK);
        size_t sent = 0;
        uint64_t read = 0, lastRead = UINT64_MAX;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = send(peer.fd, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(n > 0 ? 1 : 1000));
            read = (sent - unreadByServer(source, peer.port, port())) / 16;
            if (n <= 0 && read == lastRead)
                break;
            lastRead = n <= 0 ? read : UINT64_MAX;
        }
        EXPECT_LT(sent, requests.size()) << "the server read every request";
        return read - unreadByClient(source, peer.port, port()) / 16;
    }

    // Whether the connection is gone: its number is given again to the next
    // client once it is, so only a line after its own "connected" counts.
    template <typename Peer>
    bool ended(const Peer& peer)
    {
        return server().count("info", "Client #" + std::to_string(peer.number) + " disconnected", peer.line) != 0;
    }

    size_t endLines()
    {
        size_t lines = 0;
        for (const LogLine& line : server().log())
            lines += line.level == "warning" && line.text.find(") ended: it held ") != std::string::npos;
        return lines;
    }

    bool logged(const std::string& part)
    {
        return server()
            .waitForLog([&](const LogLine& line) { return line.text.find(part) != std::string::npos; }, kDeadline)
            .has_value();
    }
};

} // namespace

// Replies that nobody reads count at their cost: connections of one address
// that pipeline request 0s are ended at its budget, and the server's memory
// stays near the budget however many come.
TEST_F(ConnectionBudgets, RepliesNotReadCountAtTheirCost)
{
    startServer(withLimits("memoryPerPeer=4194304"));
    const uint64_t before = server().residentBytes();
    std::vector<QuietPeer> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(quietPeer("127.0.0.2"));
        // The kernel's buffers take a part of each connection's replies, up
        // to a few MB; the rest the server holds, at about 16 bytes a reply.
        pipeline(peers.back(), "127.0.0.2", 600000);
    }
    EXPECT_TRUE(logged(" bytes, of the 4194304 bytes allowed per address"));
    size_t endedPeers = 0;
    for (const QuietPeer& peer : peers)
        endedPeers += eventually([&] { return ended(peer); }, std::chrono::milliseconds(100));
    EXPECT_GE(endedPeers, 4u) << "of 8 that asked for 9.6 MB each";
    if (!builtWithSanitizer()) {
        // The sanitizers' allocators keep what is freed for a while.
        EXPECT_LT(server().residentBytes() - before, uint64_t{16} * MiB) << "8 connections asked for 77 MB";
    }
    ProtocolClient other(port(), "127.0.0.3");
    EXPECT_EQ(other.request(1).text(), "ZOLMA");
}

// Many ends of one address within the interval make one line; those after
// it are counted in a line an interval later, without a further end.
TEST_F(ConnectionBudgets, TheLinesOfEndsAreThrottledPerAddress)
{
    startServer(withLimits("memoryPerPeer=1048576,refusalLogInterval=2"));
    const auto overflow = [&] {
        NumberedClient peer = connectNumbered("127.0.0.2");
        sendAllButOne(peer, "127.0.0.2", 2 * MiB);
        EXPECT_TRUE(peer.client.waitForClose());
    };
    for (int i = 0; i < 5; ++i)
        overflow();
    EXPECT_EQ(endLines(), 1u);
    const std::string count = "Too many bytes held from 127.0.0.2 (1048576 bytes per address): ";
    EXPECT_TRUE(logged(count + "4 ended"));
    overflow();
    overflow();
    EXPECT_TRUE(logged(count + "2 ended"));
    EXPECT_EQ(endLines(), 1u);
}

// Input stops at 16 MiB of replies counted at their cost: the blocks that
// hold the replies to request 0s (a header of 16 bytes each), whole.
TEST_F(ConnectionBudgets, InputIsHeldBackAtSixteenMebibytesOfRepliesAtTheirCost)
{
    using Qorvan::ZAMP::MessageQueue;
    startServer();
    QuietPeer peer = quietPeer("127.0.0.2");
    const uint64_t held = repliesHeldWhenInputStops(peer, "127.0.0.2");
    const uint64_t perBlock = MessageQueue::largestBlockBytes / 16;
    const uint64_t atCost = 16 * MiB / 16;
    EXPECT_GE(held, atCost - perBlock);
    EXPECT_LE(held, atCost + perBlock);
    ProtocolClient other(port(), "127.0.0.3");
    EXPECT_EQ(other.request(1).text(), "ZOLMA");
}

// What an address holds is one budget for what it sends and what is sent
// to it: with 16 MiB of replies held for one connection, an incomplete
// message of 12 MiB on another passes the 24 MiB of the address, and the
// connection holding the most, the one of the replies, is ended.
TEST_F(ConnectionBudgets, QueuedRepliesAndAnIncompleteMessageShareTheAddressBudget)
{
    startServer(withLimits("memoryPerPeer=25165824"));
    QuietPeer replies = quietPeer("127.0.0.2");
    repliesHeldWhenInputStops(replies, "127.0.0.2");
    NumberedClient sender = connectNumbered("127.0.0.2");
    EXPECT_TRUE(sendAllButOne(sender, "127.0.0.2", 12 * MiB));
    EXPECT_TRUE(eventually([&] { return ended(replies); }));
    EXPECT_TRUE(logged("Client #" + std::to_string(replies.number) + " (127.0.0.2) ended: it held "));
    EXPECT_FALSE(ended(sender)) << "it held less";
    EXPECT_EQ(endLines(), 1u);
}

// The server's budget counts queued replies too: an address that holds
// 16 MiB of replies is the one that loses its connection when another
// address's incomplete messages take the server past its 24 MiB, although
// each of those messages is smaller than what the replies hold.
TEST_F(ConnectionBudgets, QueuedRepliesCountInTheServersBudget)
{
    startServer(withLimits("memory=25165824"));
    QuietPeer replies = quietPeer("127.0.0.2");
    repliesHeldWhenInputStops(replies, "127.0.0.2");
    std::vector<NumberedClient> senders;
    for (int i = 0; i < 3 && !ended(replies); ++i) {
        senders.push_back(connectNumbered("127.0.0.3"));
        EXPECT_TRUE(sendAllButOne(senders.back(), "127.0.0.3", 4 * MiB));
    }
    EXPECT_TRUE(eventually([&] { return ended(replies); }));
    EXPECT_TRUE(logged("Client #" + std::to_string(replies.number) + " (127.0.0.2) ended: it held "));
    EXPECT_TRUE(logged(" bytes allowed in all"));
    for (const NumberedClient& sender : senders)
        EXPECT_FALSE(ended(sender));
}

// One device-list event that takes its connection past the address's budget
// ends that connection alone. The server's loop, which hands the event out,
// waits for nobody's memory, and ending the connection that holds the most
// would make room only once that memory is freed: the other connection of
// the address, which holds all of the budget but the watcher's grain, is
// served on.
TEST_F(ConnectionBudgets, ADeviceListEventPastTheBudgetEndsItsOwnConnectionAlone)
{
    using Qorvan::ZAMP::MessageQueue;
    constexpr uint64_t grain = ConnectionAccount::grain;
    startServer(withLimits("memoryPerPeer=" + std::to_string(16 * grain)));
    NumberedClient watcher = connectNumbered("127.0.0.2");
    ASSERT_EQ(watcher.client.request(0x101).status, 0);
    // Its reply has gone out: it keeps a grain, all of which but 40 bytes a
    // message that it does not finish holds, less than any event costs.
    ASSERT_TRUE(sendAllButOne(watcher, "127.0.0.2", uint32_t(grain - 40 - MessageQueue::costOf(16))));
    // The rest of the budget: a room of just below fifteen grains.
    NumberedClient holder = connectNumbered("127.0.0.2");
    ASSERT_TRUE(sendAllButOne(holder, "127.0.0.2", uint32_t(15 * grain - 8192)));
    simulator("plug 20010");
    EXPECT_TRUE(watcher.client.waitForClose());
    holder.client.send({0});
    const std::optional<WireMessage> reply = holder.client.receive(kDeadline);
    ASSERT_TRUE(reply) << "the holder was ended";
    EXPECT_EQ(reply->status, 0);
    // The end is told after the connection has been asked to end, and its
    // line can come after the peer has seen the close.
    EXPECT_TRUE(logged("Client #" + std::to_string(watcher.number) + " (127.0.0.2) ended: it held "));
    EXPECT_EQ(endLines(), 1u);
}
