#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/PeerLimits.h"
#include "server/ConnectionAccount.h"
#include "server/TaskLimit.h"
#include "tests/server/RecordingLog.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t peerA = 0x7F000002; // 127.0.0.2
constexpr uint32_t peerB = 0x7F000003;
constexpr uint32_t peerC = 0x7F000004;
constexpr uint64_t MiB = 1 << 20;

LimitFigures lowered()
{
    LimitFigures figures;
    figures.connectionsPerPeer = 2;
    figures.connections = 5;
    figures.sessionsPerPeer = 2;
    figures.sessions = 3;
    figures.failedAttachesPerPeer = 2;
    figures.failedAttaches = 3;
    figures.failedAttachReserve = 1;
    figures.discoveryAnswersPerPeer = 2;
    figures.discoveryAnswers = 3;
    figures.memoryPerPeer = 32 * MiB;
    figures.memory = 48 * MiB;
    return figures;
}

class PeerLimitsTest : public testing::Test {
protected:
    std::vector<std::string> warnings() const { return log.texts(LogLevelWarning); }

    RecordingLog log;
    PeerLimits limits{lowered()};
    const PeerLimits::Clock::time_point start = PeerLimits::Clock::now();
};

TEST_F(PeerLimitsTest, ConnectionsAreCappedPerAddressAndInAll)
{
    std::vector<AddressSlot> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(*limits.admitConnection(peerA, start));
    EXPECT_FALSE(limits.admitConnection(peerA, start));
    EXPECT_FALSE(limits.admitConnection(peerA, start + 1s));
    for (const uint32_t peer : {peerB, peerB, peerC})
        held.push_back(*limits.admitConnection(peer, start));
    EXPECT_FALSE(limits.admitConnection(peerC, start + 2s)) << "five in all";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Too many connections from 127.0.0.2 (2 per address): 1 refused",
                              "Too many connections from 127.0.0.4 (5 in all): 1 refused",
                          }));
    // A closed connection makes room, for its address and in all.
    held.erase(held.begin());
    std::optional<AddressSlot> again = limits.admitConnection(peerA, start + 3s);
    EXPECT_TRUE(again);
    EXPECT_FALSE(limits.admitConnection(peerA, start + 11s));
    EXPECT_EQ(warnings().back(), "Too many connections from 127.0.0.2 (2 per address): 2 refused");
}

// Connections closed for want of a thread or descriptor: a line for the
// first of an address, then one an interval with the count since.
TEST_F(PeerLimitsTest, ConnectionsWithoutAThreadAreToldAsRefusals)
{
    for (int i = 0; i < 50; ++i)
        limits.refuseUnserved(peerA, start + std::chrono::milliseconds(i));
    limits.refuseUnserved(peerB, start + 1s);
    limits.refuseUnserved(peerA, start + 10s);
    const std::string line = "Connections from 127.0.0.2 closed for want of a thread or descriptor: ";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              line + "1 refused",
                              "Connections from 127.0.0.3 closed for want of a thread or descriptor: 1 refused",
                              line + "50 refused",
                          }));
}

TEST_F(PeerLimitsTest, SessionsAreCappedForTheirMakerWhileTheAllowanceLasts)
{
    std::unique_ptr<SessionAllowance> first = limits.admitSession(peerA, start);
    std::unique_ptr<SessionAllowance> second = limits.admitSession(peerA, start);
    try {
        limits.admitSession(peerA, start);
        ADD_FAILURE() << "a third session of one address";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many sessions");
    }
    std::unique_ptr<SessionAllowance> third = limits.admitSession(peerB, start);
    EXPECT_THROW(limits.admitSession(peerC, start), std::runtime_error);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Too many sessions from 127.0.0.2 (2 per address): 1 refused",
                              "Too many sessions from 127.0.0.4 (3 in all): 1 refused",
                          }));
    first.reset();
    EXPECT_TRUE(limits.admitSession(peerC, start));
}

// Tokens are taken before the lookup and come back unless an unknown id
// spent them.
TEST_F(PeerLimitsTest, AttachTokensComeBackUnlessSpent)
{
    for (int i = 0; i < 5; ++i)
        limits.takeAttachToken(peerA, start);
    {
        AttachToken spent = limits.takeAttachToken(peerA, start);
        spent.keep();
        AttachToken held = limits.takeAttachToken(peerA, start);
        EXPECT_THROW(limits.takeAttachToken(peerA, start), std::runtime_error) << "both tokens are out";
    }
    AttachToken last = limits.takeAttachToken(peerA, start);
    last.keep();
    try {
        limits.takeAttachToken(peerA, start);
        ADD_FAILURE() << "no token left";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many failed attaches");
    }
    limits.takeAttachToken(peerB, start).keep();
    // An address that has not failed yet has the reserve beside them.
    limits.takeAttachToken(peerC, start).keep();
    EXPECT_THROW(limits.takeAttachToken(peerC, start), std::runtime_error) << "three a second in all and the reserve's one";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Too many failed attaches from 127.0.0.2 (2 a second per address): 1 refused",
                              "Too many failed attaches from 127.0.0.4 (3 a second in all): 1 refused",
                          }));
}

TEST_F(PeerLimitsTest, DiscoveryQueriesBeyondACapGoUnanswered)
{
    EXPECT_TRUE(limits.answerDiscovery(peerA, start));
    EXPECT_TRUE(limits.answerDiscovery(peerA, start));
    EXPECT_FALSE(limits.answerDiscovery(peerA, start));
    EXPECT_TRUE(limits.answerDiscovery(peerB, start));
    EXPECT_FALSE(limits.answerDiscovery(peerC, start)) << "three a second in all";
    EXPECT_FALSE(limits.answerDiscovery(peerA, start + 100ms)) << "counted, not told yet";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Too many discovery queries from 127.0.0.2 (2 a second per address): 1 unanswered",
                              "Too many discovery queries from 127.0.0.4 (3 a second in all): 1 unanswered",
                          }));
    EXPECT_TRUE(limits.answerDiscovery(peerC, start + 1s)) << "the tokens came back";
}

// A connection reset before it was accepted has no address; such resets are
// told together, the first at once and then once an interval.
TEST_F(PeerLimitsTest, ResetsBeforeTheAcceptAreCountedTogether)
{
    for (const auto at : {start, start + 1s, start + 2s, start + 11s})
        limits.connectionReset(at);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Connections reset by their peer before they were accepted: 1",
                              "Connections reset by their peer before they were accepted: 3",
                          }));
}

// Accounts over the two ends of a socket pair: an ended account's socket is
// shut down, which its peer end reads as the end of the stream.
class ConnectionAccountsTest : public PeerLimitsTest {
protected:
    static constexpr uint64_t grain = ConnectionAccount::grain;

    struct Connection {
        std::unique_ptr<ConnectionAccount> account;
        int peer;
        PeerLimits* limits;
    };

    ConnectionAccount& open(uint32_t address, uint32_t number) { return open(address, number, limits); }
    ConnectionAccount& open(uint32_t address, uint32_t number, PeerLimits& where)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_fds.push_back(fds[0]);
        m_fds.push_back(fds[1]);
        m_connections.push_back({std::make_unique<ConnectionAccount>(where, address, fds[0]), fds[1], &where});
        m_connections.back().account->setClientNumber(number);
        return *m_connections.back().account;
    }

    bool ended(uint32_t number) const
    {
        for (const Connection& connection : m_connections) {
            char byte;
            if (connection.account->clientNumber() != number)
                continue;
            // Ends are shut down on a thread of their own.
            connection.limits->accounts().waitForEnds();
            return recv(connection.peer, &byte, 1, MSG_DONTWAIT) == 0;
        }
        return false;
    }

    std::vector<uint32_t> endedNumbers() const
    {
        std::vector<uint32_t> numbers;
        for (const Connection& connection : m_connections) {
            if (ended(connection.account->clientNumber()))
                numbers.push_back(connection.account->clientNumber());
        }
        return numbers;
    }

    void TearDown() override
    {
        m_connections.clear();
        for (const int fd : m_fds)
            close(fd);
        m_fds.clear();
    }

private:
    std::vector<Connection> m_connections;
    std::vector<int> m_fds;
};

// Past the server's budget the account that holds the most within the
// address that holds the most goes, not the largest of the server.
TEST_F(ConnectionAccountsTest, TheServerBudgetEndsTheLargestOfTheAddressHoldingTheMost)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& b1 = open(peerB, 2);
    ConnectionAccount& b2 = open(peerB, 3);
    ConnectionAccount& c1 = open(peerC, 4);
    ASSERT_TRUE(a1.reserve(20 * MiB));
    ASSERT_TRUE(b1.reserve(13 * MiB));
    ASSERT_TRUE(b2.reserve(11 * MiB));
    // 52 MiB in all is beyond 48; 127.0.0.3 holds 24 of them.
    EXPECT_TRUE(c1.reserve(8 * MiB));
    EXPECT_EQ(endedNumbers(), std::vector<uint32_t>{2});
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #2 (127.0.0.3) ended: it held 13631488 bytes, of the 50331648 bytes allowed in all",
                          }));
    // Ended, it may hold no more, and its bytes are out of the others' way:
    // its frees count nowhere.
    EXPECT_FALSE(b1.reserve(1));
    EXPECT_FALSE(b1.hasRoomFor(1));
    b1.release(13 * MiB);
    EXPECT_TRUE(c1.reserve(8 * MiB)) << "beside the 39 MiB of accounts not ended";
    // 127.0.0.2 and .4 hold 20 MiB and more each now: the larger address
    // loses its only account.
    ConnectionAccount& b3 = open(peerB, 5);
    EXPECT_TRUE(b3.reserve(1 * MiB));
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 2}));
}

// Past its address's budget the largest account of the address goes, and
// when that is the growing one, it is refused and ended itself.
TEST_F(ConnectionAccountsTest, TheAddressBudgetEndsTheLargestOfTheAddress)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& a2 = open(peerA, 2);
    ConnectionAccount& a3 = open(peerA, 3);
    ConnectionAccount& b1 = open(peerB, 4);
    ASSERT_TRUE(b1.reserve(14 * MiB));
    ASSERT_TRUE(a1.reserve(20 * MiB));
    ASSERT_TRUE(a2.reserve(6 * MiB));
    EXPECT_TRUE(a3.reserve(10 * MiB)) << "36 MiB of 127.0.0.2";
    EXPECT_EQ(endedNumbers(), std::vector<uint32_t>{1});
    ConnectionAccount& a4 = open(peerA, 5);
    EXPECT_FALSE(a4.reserve(30 * MiB));
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 5})) << "the growing one is the largest";
    EXPECT_FALSE(a4.reserve(1));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #1 (127.0.0.2) ended: it held 20971520 bytes, of the 33554432 bytes allowed "
                              "per address",
                          }))
        << "the second end of the address within the interval is counted for the next line";
}

// The lines of ends go through the refusal log: the first of an address at
// once, then one an interval with the count since.
TEST_F(ConnectionAccountsTest, EndLinesAreThrottledPerAddress)
{
    LimitFigures figures = lowered();
    figures.refusalLogInterval = 0.2;
    PeerLimits quick(figures);
    const auto overflow = [&](uint32_t address, uint32_t number) {
        ASSERT_FALSE(open(address, number, quick).reserve(33 * MiB));
    };
    overflow(peerA, 1);
    overflow(peerA, 2);
    overflow(peerA, 3);
    overflow(peerB, 4);
    overflow(peerB, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    overflow(peerA, 6);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #1 (127.0.0.2) ended: it held 34603008 bytes, of the 33554432 bytes allowed "
                              "per address",
                              "Client #4 (127.0.0.3) ended: it held 34603008 bytes, of the 33554432 bytes allowed "
                              "per address",
                              "Client #6 (127.0.0.2) ended: it held 34603008 bytes, of the 33554432 bytes allowed "
                              "per address (3 ended since the last line)",
                          }));
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // The accounts go before the limits they were held against.
    TearDown();
}

// An account takes the shared budgets a grain at a time, keeps about one
// spare, and gives the rest back as it frees; what it frees after its end or
// its close counts nowhere.
TEST_F(ConnectionAccountsTest, GrantsComeInGrainsAndGoBackOnFree)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& a2 = open(peerA, 2);
    ASSERT_TRUE(a1.reserve(100));
    EXPECT_TRUE(a2.hasRoomFor(32 * MiB - 2 * grain)) << "a1 holds a grain";
    EXPECT_FALSE(a2.hasRoomFor(32 * MiB - grain + 1));
    ASSERT_TRUE(a2.reserve(30 * MiB));
    a2.release(30 * MiB - 100);
    EXPECT_EQ(a2.held(), 100u);
    EXPECT_TRUE(a1.hasRoomFor(32 * MiB - 2 * grain)) << "a2 kept a grain";
    ConnectionAccount& a3 = open(peerA, 3);
    EXPECT_TRUE(a3.reserve(32 * MiB - 3 * grain));
    EXPECT_TRUE(warnings().empty());
    a3.close();
    EXPECT_FALSE(a3.reserve(1)) << "closed";
    a3.release(32 * MiB - 3 * grain);
    EXPECT_TRUE(a1.reserve(32 * MiB - 3 * grain));
    EXPECT_TRUE(endedNumbers().empty());
}

// The connection's threads reserve and free at once, about grain bounds:
// what they leave behind is at most two grains.
TEST_F(ConnectionAccountsTest, ConcurrentReservationsKeepTheSums)
{
    ConnectionAccount& shared = open(peerA, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                const uint64_t bytes = i % 7 == 0 ? 3 * grain : 88;
                ASSERT_TRUE(shared.reserve(bytes));
                shared.release(bytes);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.held(), 0u);
    ConnectionAccount& other = open(peerA, 2);
    EXPECT_TRUE(other.reserve(32 * MiB - 3 * grain));
    EXPECT_TRUE(endedNumbers().empty());
}

TEST(LimitFiguresTest, TheTestVariableSetsTheNamedFigures)
{
    LimitFigures figures;
    figures.apply("connectionsPerPeer=2,connections=6,memory=1048576,receiveTimeout=1.5,,refusalLogInterval=0.5,"
                  "deviceEventBacklog=4096");
    EXPECT_EQ(figures.connectionsPerPeer, 2u);
    EXPECT_EQ(figures.connections, 6u);
    EXPECT_EQ(figures.memory, 1048576u);
    EXPECT_EQ(figures.receiveTimeout, 1.5);
    EXPECT_EQ(figures.refusalLogInterval, 0.5);
    EXPECT_EQ(figures.deviceEventBacklog, 4096u);
    EXPECT_EQ(figures.sessionsPerPeer, 64u) << "what it does not name stays";
    for (const char* text : {"connection=2", "sessions", "sessions=0", "sessions=-1", "memory=1x", "memoryPerPeer=nan", "receive=1"})
        EXPECT_THROW(figures.apply(text), std::invalid_argument) << text;
}

// The test variable can only lower a figure, and never to nothing: a start
// with anything else fails.
TEST(LimitFiguresTest, TheTestVariableOnlyLowersFigures)
{
    for (const char* text : {"connections=4097", "sessionsPerPeer=65", "receiveTimeout=30.5", "failedAttaches=101",
                             "receive=2147483648", "connections=inf", "receiveTimeout=-inf", "connections=1e400",
                             "sessions=0.4", "memoryPerPeer=0.2", "connectionsPerPeer=0"})
        EXPECT_THROW(LimitFigures().apply(text), std::invalid_argument) << text;

    LimitFigures figures;
    figures.apply("connections=4096,sessions=0.6,memoryPerPeer=1.5,receiveTimeout=0.001,failedAttaches=100");
    EXPECT_EQ(figures.connections, 4096u) << "the figure itself is no raise";
    EXPECT_EQ(figures.sessions, 1u) << "a count takes the nearest whole number";
    EXPECT_EQ(figures.memoryPerPeer, 2u);
    EXPECT_EQ(figures.receiveTimeout, 0.001);
    EXPECT_EQ(figures.failedAttaches, 100);
}

TEST(LimitFiguresTest, ConnectionsLeaveRoomForTheSessionsAndTheListeners)
{
    struct Case {
        uint64_t descriptors;
        size_t listeners;
        uint32_t connections;
    };
    // 1024 sessions of 2 descriptors, 2 per listener, 64 in reserve, 4 a
    // connection.
    for (const Case& c : std::vector<Case>{{1048576, 1, 261615},
                                           {20000, 1, 4471},
                                           {2194, 1, 20},
                                           {2198, 3, 20},
                                           {1024, 1, 16}})
        EXPECT_EQ(LimitFigures::connectionsForDescriptors(c.descriptors, 1024, c.listeners), c.connections)
            << c.descriptors;
}

// One thread a connection beside 1024 sessions, 4 of the server, 8 of the
// library and 64 in reserve.
TEST(LimitFiguresTest, ConnectionsLeaveRoomForTheSessionThreads)
{
    struct Case {
        uint64_t tasks;
        uint32_t sessions;
        uint32_t connections;
    };
    for (const Case& c : std::vector<Case>{{4915, 1024, 3815}, {1120, 1024, 20}, {1000, 1024, 16}, {120, 20, 24}})
        EXPECT_EQ(LimitFigures::connectionsForTasks(c.tasks, c.sessions), c.connections) << c.tasks;
}

// The control groups' task limits, from what /proc/self/cgroup names: the
// lowest along the path counts, "max" is none.
TEST(TaskLimitTest, TheLowestPidsMaxAlongTheGroupsPath)
{
    char pattern[] = "/tmp/zolma-tasks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const auto write = [&](const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(root + folder);
        std::ofstream(root + folder + "/pids.max") << text << "\n";
    };
    write("/service/unit", "max");
    write("/service", "300");
    write("/pids/old", "50");
    write("/other", "7");
    struct Case {
        const char* cgroup;
        std::optional<uint64_t> limit;
    };
    for (const Case& c : std::vector<Case>{{"0::/service/unit\n", 300},
                                           {"0::/service\n", 300},
                                           {"4:memory:/x\n8:pids:/old\n0::/\n", 50},
                                           {"8:pids:/old\n0::/service/unit\n", 50},
                                           {"0::/service/unit/deeper\n", 300},
                                           {"0::/none\n", std::nullopt},
                                           {"4:memory:/other\n", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(TaskLimit::controlGroupLimit(c.cgroup, root), c.limit) << c.cgroup;
    std::filesystem::remove_all(root);
}

} // namespace
