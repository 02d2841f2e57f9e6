/*
 * Drives the per-address and overall caps of PeerLimits with small figures and checks both the
 * decisions and the exact warnings. Admission hands out objects that hold a place until they are
 * destroyed, so the tests control the counts through the lifetimes of slots, allowances and
 * tokens. Time is passed in as an offset from one start point, which lets refill and log intervals
 * be tested without sleeping. The receive budgets are tested with accounts over socket pairs,
 * where the far end shows whether an account was ended. The last tests cover parsing the figures
 * and deriving the connection cap from the descriptor limit.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/PeerLimits.h"
#include "server/ReceiveAccount.h"
#include "tests/server/RecordingLog.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t peerA = 0x7F000002; // 127.0.0.2
constexpr uint32_t peerB = 0x7F000003;
constexpr uint32_t peerC = 0x7F000004;
// The warnings give sizes in bytes: 20 MiB appears as 20971520 and 48 MiB as 50331648.
constexpr uint64_t MiB = 1 << 20;

// Each overall cap lies above the cap for one address but below twice that cap or little more, so
// two or three peers are enough to reach it. The expected warnings below quote these numbers, so a
// change here must be carried over to them.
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
    figures.receivePerPeer = 32 * MiB;
    figures.receive = 48 * MiB;
    return figures;
}

class PeerLimitsTest : public testing::Test {
protected:
    std::vector<std::string> warnings() const { return log.texts(LogLevelWarning); }

    RecordingLog log;
    // The log is declared before the limits, so it is installed as the sink before they are built
    // and is still there when they are destroyed.
    PeerLimits limits{lowered()};
    const PeerLimits::Clock::time_point start = PeerLimits::Clock::now();
};

TEST_F(PeerLimitsTest, ConnectionsAreCappedPerAddressAndInAll)
{
    // The slots are kept here because destroying one gives its connection back. Without the vector
    // the caps would not be reached.
    std::vector<AddressSlot> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(*limits.admitConnection(peerA, start));
    EXPECT_FALSE(limits.admitConnection(peerA, start));
    EXPECT_FALSE(limits.admitConnection(peerA, start + 1s));
    for (const uint32_t peer : {peerB, peerB, peerC})
        held.push_back(*limits.admitConnection(peer, start));
    // By now A holds 2, B holds 2 and C holds 1, which makes 5. C is below its own cap of 2, so
    // the overall cap is what refuses it, and the warning says so.
    EXPECT_FALSE(limits.admitConnection(peerC, start + 2s)) << "five in all";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Too many connections from 127.0.0.2 (2 per address): 1 refused",
                              "Too many connections from 127.0.0.4 (5 in all): 1 refused",
                          }));
    // A closed connection makes room, for its address and in all.
    held.erase(held.begin());
    // Erasing the first slot left A with 1 and the total at 4, so this admission brings both back
    // to their caps.
    std::optional<AddressSlot> again = limits.admitConnection(peerA, start + 3s);
    EXPECT_TRUE(again);
    EXPECT_FALSE(limits.admitConnection(peerA, start + 11s));
    // The count covers the refusals since the last warning for this address: the one at 1 s, which
    // was not logged when it happened, and the one at 11 s.
    EXPECT_EQ(warnings().back(), "Too many connections from 127.0.0.2 (2 per address): 2 refused");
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
    // A holds two sessions and B one, so the total of 3 is used up although C has none.
    EXPECT_THROW(limits.admitSession(peerC, start), std::runtime_error);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Too many sessions from 127.0.0.2 (2 per address): 1 refused",
                              "Too many sessions from 127.0.0.4 (3 in all): 1 refused",
                          }));
    // Destroying an allowance frees its session, which brings the total down to 2 and lets C in.
    first.reset();
    EXPECT_TRUE(limits.admitSession(peerC, start));
}

// Tokens are taken before the lookup and come back unless an unknown id
// spent them.
TEST_F(PeerLimitsTest, AttachTokensComeBackUnlessSpent)
{
    // Each returned token is a temporary that dies at the end of its statement and goes back. Five
    // takes in a row therefore succeed although an address has only two tokens.
    for (int i = 0; i < 5; ++i)
        limits.takeAttachToken(peerA, start);
    {
        AttachToken spent = limits.takeAttachToken(peerA, start);
        spent.keep();
        AttachToken held = limits.takeAttachToken(peerA, start);
        EXPECT_THROW(limits.takeAttachToken(peerA, start), std::runtime_error) << "both tokens are out";
    }
    // The block's end returned the held token but not the kept one, so exactly one is left for A.
    // The time stays at the start point, so no token is refilled meanwhile.
    AttachToken last = limits.takeAttachToken(peerA, start);
    last.keep();
    try {
        limits.takeAttachToken(peerA, start);
        ADD_FAILURE() << "no token left";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many failed attaches");
    }
    // A has spent two tokens, and this one brings the total to 3. The next attach, from C, can
    // only be paid for by the reserve of 1.
    limits.takeAttachToken(peerB, start).keep();
    // An address that has not failed yet has the reserve beside them.
    limits.takeAttachToken(peerC, start).keep();
    EXPECT_THROW(limits.takeAttachToken(peerC, start), std::runtime_error) << "three a second in all and the reserve's one";
    // A was refused twice at the same moment, but only the first refusal is logged at once, so its
    // line appears one time with a count of 1.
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
    // A has had 2 answers and B 1, so the total is spent before C gets its first.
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
    // The first reset is logged at once. Those at 1 s and 2 s are only counted, and the one at 11
    // s logs them with itself, which makes 3.
    for (const auto at : {start, start + 1s, start + 2s, start + 11s})
        limits.connectionReset(at);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Connections reset by their peer before they were accepted: 1",
                              "Connections reset by their peer before they were accepted: 3",
                          }));
}

// Accounts over the two ends of a socket pair: an ended account's socket is
// shut down, which its peer end reads as the end of the stream.
class ReceiveAccountsTest : public PeerLimitsTest {
protected:
    // The peer descriptor is only borrowed here; m_fds holds both ends for closing.
    struct Connection {
        std::unique_ptr<ReceiveAccount> account;
        int peer;
    };

    // The account is allocated on its own, so the returned reference stays valid when later calls
    // make the vector grow.
    ReceiveAccount& open(uint32_t address, uint32_t number)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_fds.push_back(fds[0]);
        m_fds.push_back(fds[1]);
        m_connections.push_back({std::make_unique<ReceiveAccount>(limits, address, fds[0]), fds[1]});
        m_connections.back().account->setClientNumber(number);
        return *m_connections.back().account;
    }

    // A recv result of 0 means the account's end was shut down. On an open connection nothing has
    // been sent, so MSG_DONTWAIT makes the call fail with -1 instead of blocking. An unknown
    // number counts as not ended.
    bool ended(uint32_t number) const
    {
        for (const Connection& connection : m_connections) {
            char byte;
            if (connection.account->clientNumber() == number)
                return recv(connection.peer, &byte, 1, MSG_DONTWAIT) == 0;
        }
        return false;
    }

    void TearDown() override
    {
        // The accounts go first, so none is left referring to a descriptor that has been closed.
        // This also happens before the limits they refer to are destroyed.
        m_connections.clear();
        for (const int fd : m_fds)
            close(fd);
    }

private:
    std::vector<Connection> m_connections;
    std::vector<int> m_fds;
};

TEST_F(ReceiveAccountsTest, TheLargestMessageWithinTheBudgetIsEnded)
{
    ReceiveAccount& a1 = open(peerA, 1);
    ReceiveAccount& a2 = open(peerA, 2);
    ReceiveAccount& b1 = open(peerB, 3);
    ReceiveAccount& b2 = open(peerB, 4);
    // These three add up to 44 MiB, with A at 26 and B at 18, so neither the budget of 48 nor the
    // 32 per address is exceeded yet.
    ASSERT_TRUE(a1.reserve(20 * MiB));
    ASSERT_TRUE(a2.reserve(6 * MiB));
    ASSERT_TRUE(b1.reserve(18 * MiB));
    // 52 MiB in all is beyond 48: the largest message of the server goes.
    EXPECT_TRUE(b2.reserve(8 * MiB));
    EXPECT_TRUE(ended(1));
    EXPECT_FALSE(ended(2) || ended(3) || ended(4));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #1 (127.0.0.2) ended: the largest incomplete message, 20971520 bytes, of the "
                              "50331648 bytes allowed in all",
                          }));
    // Ended, it may hold no more; its bytes are out of the others' way.
    EXPECT_FALSE(a1.reserve(1));
    EXPECT_TRUE(b2.reserve(2 * MiB)) << "beside the 32 MiB of accounts not ended";

    // Beyond its address's 32 MiB: the largest message of the address goes,
    // not the smaller one that would pass the budget.
    ReceiveAccount& b3 = open(peerB, 5);
    // B already holds 18 + 8 + 2 = 28 MiB, so 6 more make 34, beyond its 32. The total would be
    // only 40, so it is the address's budget that ends the 18 MiB message of client 3.
    EXPECT_TRUE(b3.reserve(6 * MiB));
    EXPECT_TRUE(ended(3));
    EXPECT_FALSE(ended(4) || ended(5));
    EXPECT_EQ(warnings().back(), "Client #3 (127.0.0.3) ended: the largest incomplete message, 18874368 bytes, of the "
                                 "33554432 bytes allowed per address");
    // When the reserving account would hold the largest, it is the one
    // refused, and nothing is shut.
    ReceiveAccount& b4 = open(peerB, 6);
    // With client 3 out, B holds 10 + 6 = 16 MiB, and 20 more would make 36. The new message would
    // be larger than the 10 and the 6, so the reserving account itself is the one to go.
    EXPECT_FALSE(b4.reserve(20 * MiB));
    EXPECT_FALSE(ended(4) || ended(5) || ended(6));
    EXPECT_EQ(warnings().back(), "Client #6 (127.0.0.3) ended: the largest incomplete message, 20971520 bytes, of the "
                                 "33554432 bytes allowed per address");
    EXPECT_FALSE(b4.reserve(1)) << "ended";
}

// What accounts give back is counted no more, also for those ended, and an
// address that holds nothing is not kept.
TEST_F(ReceiveAccountsTest, ReleasedBytesLeaveTheBudgets)
{
    ReceiveAccount& a1 = open(peerA, 1);
    ReceiveAccount& a2 = open(peerA, 2);
    // The two reservations of A come to 34 MiB, beyond 32, so the larger one is ended and a2 keeps
    // its 4.
    ASSERT_TRUE(a1.reserve(30 * MiB));
    ASSERT_TRUE(a2.reserve(4 * MiB));
    EXPECT_TRUE(ended(1));
    a1.release(30 * MiB);
    // This brings a2 to 32 MiB, exactly the cap, which is still allowed. It would fail if any of
    // the 30 MiB of a1 were still counted.
    ASSERT_TRUE(a2.reserve(28 * MiB));
    a2.release(32 * MiB);
    ReceiveAccount& a3 = open(peerA, 3);
    EXPECT_TRUE(a3.reserve(32 * MiB)) << "the whole budget is free again";
    EXPECT_EQ(warnings().size(), 1u);
}

TEST(LimitFiguresTest, TheTestVariableSetsTheNamedFigures)
{
    LimitFigures figures;
    // The doubled comma leaves an empty entry, which is passed over without an error.
    figures.apply("connectionsPerPeer=2,connections=6,receive=1048576,receiveTimeout=1.5,,refusalLogInterval=0.5");
    EXPECT_EQ(figures.connectionsPerPeer, 2u);
    EXPECT_EQ(figures.connections, 6u);
    EXPECT_EQ(figures.receive, 1048576u);
    EXPECT_EQ(figures.receiveTimeout, 1.5);
    EXPECT_EQ(figures.refusalLogInterval, 0.5);
    EXPECT_EQ(figures.sessionsPerPeer, 64u) << "what it does not name stays";
    // The rejected texts are an unknown name, a name without a value, a zero, a negative number,
    // trailing characters and a value that is not a number.
    for (const char* text : {"connection=2", "sessions", "sessions=0", "sessions=-1", "receive=1x", "receive=nan"})
        EXPECT_THROW(figures.apply(text), std::invalid_argument) << text;
}

TEST(LimitFiguresTest, ConnectionsLeaveRoomForTheSessionsAndTheListeners)
{
    // For 20000 descriptors and one listener, 20000 - 2048 - 2 - 64 leaves 17886, and a quarter of
    // that rounds down to 4471. With 1024 the sum would be negative, and the result is 16 instead
    // of a wrapped number.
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

} // namespace
