// What one peer address, and all peers together, may hold of the server:
// connections, sessions and failed attaches. A peer beyond a cap is refused,
// others are served, and the log tells the refusals without a line for each.
#include "tests/system/LoopbackSockets.h"
#include "tests/system/SessionChecks.h"
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace systest;

namespace {

class PeerCaps : public ServerTest {
protected:
    // Connects from the source address and expects request 1 answered.
    ProtocolClient served(const std::string& source)
    {
        ProtocolClient client(port(), source);
        EXPECT_EQ(client.request(1).text(), "ZOLMA") << source;
        return client;
    }

    // Connects from the source address and expects the connection closed
    // without a word.
    void refused(const std::string& source)
    {
        std::optional<ProtocolClient> client;
        try {
            client.emplace(port(), source);
        } catch (const std::runtime_error& e) {
            // The refusal's reset may come before connect has returned.
            if (std::string(e.what()).find(std::strerror(ECONNRESET)) != std::string::npos)
                return;
            throw;
        }
        Bytes received;
        EXPECT_TRUE(client->waitForClose(std::chrono::seconds(10), &received)) << source << " was not refused";
        EXPECT_TRUE(received.empty());
    }

    // The connections of a server whose cap is count, from two addresses;
    // the next, from a third, is refused.
    std::vector<ProtocolClient> fillConnections(int count)
    {
        std::vector<ProtocolClient> clients;
        for (int i = 0; i < count; ++i)
            clients.push_back(served(i % 2 ? "127.0.0.2" : "127.0.0.3"));
        refused("127.0.0.4");
        expectLog("Too many connections from 127.0.0.4 (" + std::to_string(count) + " in all): 1 refused", "warning");
        return clients;
    }

    // A device-list session made on the connection and left detached: the
    // answer to 0x107.
    static WireMessage makeSession(ProtocolClient& client)
    {
        client.request(0x101);
        WireMessage reply = client.request(0x107);
        client.request(0x100);
        return reply;
    }

    size_t warningsStartingWith(const std::string& start)
    {
        size_t count = 0;
        for (const LogLine& line : server().log())
            count += line.level == "warning" && line.text.rfind(start, 0) == 0;
        return count;
    }
};

} // namespace

TEST_F(PeerCaps, ConnectionsAreCappedPerAddressAndInAll)
{
    startServer(withLimits("connectionsPerPeer=3,connections=8,refusalLogInterval=1"));
    std::vector<ProtocolClient> first;
    for (int i = 0; i < 3; ++i)
        first.push_back(served("127.0.0.2"));
    refused("127.0.0.2");
    refused("127.0.0.2");
    std::vector<ProtocolClient> others;
    for (const char* source : {"127.0.0.3", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        others.push_back(served(source));
    refused("127.0.0.5");
    const std::string perAddress = "Too many connections from 127.0.0.2 (3 per address): ";
    const size_t firstLine = expectLog(perAddress + "1 refused", "warning");
    expectLog("Too many connections from 127.0.0.5 (8 in all): 1 refused", "warning");

    // The second is told an interval after the first, without a further
    // refusal; those within the interval of a line are told together.
    const size_t secondLine = expectLog(perAddress + "1 refused", "warning", firstLine + 1);
    refused("127.0.0.2");
    refused("127.0.0.2");
    expectLog(perAddress + "2 refused", "warning", secondLine + 1);
    EXPECT_EQ(warningsStartingWith(perAddress), 3u);

    // A connection that ends gives its place back.
    first.front().close();
    EXPECT_TRUE(eventually([&] {
        ProtocolClient again(port(), "127.0.0.2");
        try {
            again.sendRequest(1);
            return again.receive().has_value();
        } catch (const ConnectionClosed&) {
            return false;
        }
    }));
}

// A burst of refusals followed by quiet is told in full within the interval
// after its first line, though no further refusal comes.
TEST_F(PeerCaps, ABurstOfRefusalsThenQuietIsToldInFull)
{
    startServer(withLimits("connectionsPerPeer=1"));
    ProtocolClient held = served("127.0.0.6");
    for (int i = 0; i < 4; ++i)
        refused("127.0.0.6");
    const std::string perAddress = "Too many connections from 127.0.0.6 (1 per address): ";
    const size_t first = expectLog(perAddress + "1 refused", "warning");
    EXPECT_TRUE(server().waitForLog("warning", perAddress + "3 refused", std::chrono::seconds(11), first + 1))
        << "the refusals after the first were not told";
    EXPECT_EQ(warningsStartingWith(perAddress), 2u);
}

// With few descriptors the server takes fewer connections, so that its
// sessions still find descriptors: 2194 leave room for 20 connections beside
// 1024 sessions (2 each), the listener and its discovery socket (2) and a
// reserve of 64.
TEST_F(PeerCaps, TheDescriptorLimitLeavesRoomForTheSessions)
{
    startServer(withLimits("", 2194));
    expectLog("The descriptor limit of 2194 leaves room for 20 connections", "warning");
    std::vector<ProtocolClient> clients = fillConnections(20);
    for (ProtocolClient& client : clients) {
        const WireMessage session = makeSession(client);
        EXPECT_EQ(session.status, 0) << session.text();
    }
    EXPECT_EQ(warningsStartingWith("Connections from "), 0u) << "connections closed for want of descriptors";
}

// Each connection is a thread: a task limit of 120 leaves room for 23
// connections beside 20 sessions, 13 threads of the server and the library
// and a reserve of 64.
TEST_F(PeerCaps, TheTaskLimitLeavesRoomForTheSessionThreads)
{
    startServer(withLimits("taskLimit=120,sessions=20"));
    expectLog("The task limit of 120 leaves room for 23 connections", "warning");
    fillConnections(23);
}

// A session counts for the address that made it, whichever connection holds
// it now, until it ends.
TEST_F(PeerCaps, SessionsAreCappedForTheAddressThatMadeThem)
{
    startServer(withLimits("sessionsPerPeer=3,sessions=5"));
    ProtocolClient maker(port(), "127.0.0.2");
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(WireReader(makeSession(maker).payload).u32());
    expectError(makeSession(maker), 1, "Too many sessions");
    expectLog("Too many sessions from 127.0.0.2 (3 per address): 1 refused", "warning");

    // Attached by another address and detached again: still the maker's.
    {
        NumberedClient taker = connectNumbered("127.0.0.3");
        ASSERT_EQ(taker.client.request(0x106, ByteBuilder().u32(ids[0])).status, 0);
        taker.client.close();
        expectLog("Client #" + std::to_string(taker.number) + " detached " + sessionText(ids[0]));
    }
    expectError(makeSession(maker), 1, "Too many sessions");

    // Closed by the other address: room for its maker.
    ProtocolClient closer(port(), "127.0.0.3");
    ASSERT_EQ(closer.request(0x106, ByteBuilder().u32(ids[0])).status, 0);
    ASSERT_EQ(closer.request(0x108).status, 0);
    ASSERT_EQ(closer.request(0x100).status, 0);
    EXPECT_EQ(makeSession(maker).status, 0);

    // Five in all: the first address that has made none is refused too.
    EXPECT_EQ(makeSession(closer).status, 0);
    EXPECT_EQ(makeSession(closer).status, 0);
    ProtocolClient late(port(), "127.0.0.4");
    expectError(makeSession(late), 1, "Too many sessions");
    expectLog("Too many sessions from 127.0.0.4 (5 in all): 1 refused", "warning");
}

namespace {

// The answers to one guessed 0x106 per connection, all on their way before
// the first answer is read; how many found the id unknown, how many were
// refused, and the seconds it took.
struct Guesses {
    int unknown = 0;
    int refused = 0;
    double seconds = 0;
};

Guesses guess(std::vector<ProtocolClient>& clients, int perClient)
{
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::vector<uint32_t>> requests(clients.size());
    for (size_t i = 0; i < clients.size(); ++i) {
        for (int g = 0; g < perClient; ++g)
            requests[i].push_back(clients[i].sendRequest(0x106, ByteBuilder().u32(uint32_t(1000 * i + g + 1))));
    }
    Guesses result;
    for (size_t i = 0; i < clients.size(); ++i) {
        for (const uint32_t request : requests[i]) {
            const std::string text = clients[i].awaitResponse(request).text();
            result.unknown += text == "Unknown session id";
            result.refused += text == "Too many failed attaches";
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return result;
}

} // namespace

// Guesses are held to 5 a second per address and 20 in all here: parallel
// connections of one address get no more than one, and many addresses
// together no more than the server's and the reserve's rate. The log gets a
// line for an address's first refusal, not one for each.
TEST_F(PeerCaps, FailedAttachesAreHeldPerAddressAndInAll)
{
    startServer(withLimits("failedAttachesPerPeer=5,failedAttaches=20"));
    std::vector<ProtocolClient> parallel;
    for (int i = 0; i < 20; ++i)
        parallel.emplace_back(port(), "127.0.2.1");
    const Guesses one = guess(parallel, 1);
    EXPECT_LE(one.unknown, 5 + int(5 * one.seconds) + 1) << "in " << one.seconds << " s";
    EXPECT_EQ(one.unknown + one.refused, 20);
    expectLog("Too many failed attaches from 127.0.2.1 (5 a second per address): 1 refused", "warning");

    // The server's tokens come back within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::vector<ProtocolClient> many;
    for (int i = 1; i <= 10; ++i)
        many.emplace_back(port(), "127.0.1." + std::to_string(i));
    const Guesses all = guess(many, 5);
    // The server's 20 and the reserve's 20 a second, which addresses that
    // have not failed yet may use.
    EXPECT_LE(all.unknown, 40 + int(40 * all.seconds) + 1) << "in " << all.seconds << " s";
    EXPECT_GT(all.refused, 0);
    EXPECT_TRUE(eventually([&] { return warningsStartingWith("Too many failed attaches from 127.0.1.") > 0; }));
    EXPECT_LE(warningsStartingWith("Too many failed attaches from"), 11u)
        << one.refused + all.refused << " refusals";
}

// Many addresses refused once each: ten first lines an interval, the rest
// told together in the next line.
TEST_F(PeerCaps, RefusalLinesStayBoundedWhenManyAddressesAreRefusedOnce)
{
    startServer(withLimits("connectionsPerPeer=1,connections=1,refusalLogInterval=2"));
    const ProtocolClient holder = served("127.0.0.2");
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 1; i <= 200; ++i)
        refused("127.0.5." + std::to_string(i));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    refused("127.0.6.1");
    const std::string others = "Too many connections from other addresses (1 in all): ";
    // The others are told at once and then once an interval, the rest of
    // them after the last interval.
    EXPECT_TRUE(eventually([&] { return warningsStartingWith(others) >= 2; }));
    EXPECT_LE(warningsStartingWith(others), 2 + size_t(seconds / 2)) << "in " << seconds << " s";
    // Each interval the loop touched has ten; the last refusal has a new one.
    EXPECT_LE(warningsStartingWith("Too many connections from 127."), 10 * (1 + size_t(seconds / 2)) + 1)
        << "in " << seconds << " s";
}

// A connection that its peer reset while the server did not accept has no
// address any more: it is told as such, not as one from 0.0.0.0.
TEST_F(PeerCaps, AConnectionResetBeforeTheAcceptIsToldAsSuch)
{
    startServer();
    ASSERT_EQ(kill(server().pid(), SIGSTOP), 0);
    for (int i = 0; i < 3; ++i) {
        const int fd = connectLoopback(port(), "127.0.0.7");
        ASSERT_GE(fd, 0);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    }
    ASSERT_EQ(kill(server().pid(), SIGCONT), 0);
    expectLog("Connections reset by their peer before they were accepted: 1", "warning");
    served("127.0.0.2");
    for (const LogLine& line : server().log())
        EXPECT_EQ(line.text.find("0.0.0.0"), std::string::npos) << line.text;
}

// Forty addresses guess, each within its own ten a second, and spend the
// server's tokens between them; a client that re-attaches its detached
// session now and then is served from the reserve all the same.
TEST_F(PeerCaps, ReattachesSucceedWhileManyAddressesGuessWithinTheirRate)
{
    startServer(withLimits("failedAttaches=20"));
    ProtocolClient maker(port(), "127.0.0.2");
    const uint32_t id = WireReader(makeSession(maker).payload).u32();
    std::atomic<bool> stop{false};
    std::atomic<int> guessesRefused{0};
    std::thread guessers([&] {
        std::vector<ProtocolClient> clients;
        for (int i = 1; i <= 40; ++i)
            clients.emplace_back(port(), "127.0.4." + std::to_string(i));
        // Each address once in 110 ms, the forty spread over the period.
        const auto slot = std::chrono::microseconds(110000 / 40);
        auto next = std::chrono::steady_clock::now();
        for (uint32_t guess = 1; !stop; ++guess) {
            const uint32_t unknown = 0x40000000 + guess == id ? ~id : 0x40000000 + guess;
            const std::string text = clients[guess % 40].request(0x106, ByteBuilder().u32(unknown)).text();
            guessesRefused += text == "Too many failed attaches";
            next += slot;
            std::this_thread::sleep_until(next);
        }
    });
    ASSERT_TRUE(eventually([&] { return guessesRefused > 100; }));
    ProtocolClient reattacher(port(), "127.0.0.3");
    int attached = 0;
    for (int i = 0; i < 20; ++i) {
        const WireMessage reply = reattacher.request(0x106, ByteBuilder().u32(id));
        attached += reply.status == 0;
        if (reply.status == 0) {
            EXPECT_EQ(reattacher.request(0x100).status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    guessers.join();
    EXPECT_EQ(attached, 20);
}
