// The figures of the limits: what the test variable may set, and the room
// that the descriptor and task limits leave for connections.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "server/limits/LimitFigures.h"

namespace {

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
    for (const Case& c : std::vector<Case>{{4915, 1024, 3814}, {1120, 1024, 19}, {1000, 1024, 16}, {120, 20, 23}})
        EXPECT_EQ(LimitFigures::connectionsForTasks(c.tasks, c.sessions), c.connections) << c.tasks;
}

} // namespace
