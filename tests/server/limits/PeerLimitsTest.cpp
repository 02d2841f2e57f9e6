// The caps of connections, sessions, attaches and discovery per address and
// in all, and how their refusals are told.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/limits/PeerLimits.h"
#include "tests/server/limits/PeerLimitsFixture.h"

namespace {

using namespace std::chrono_literals;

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

} // namespace
