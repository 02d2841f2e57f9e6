/*
 * Tests the process-wide command queue and serveCommands, which takes commands from it until a
 * stop or until it is empty. Pushing sets g_commandEvent, and drain both empties the queue and
 * resets that event, so one test's commands cannot reach the next. The numbers compared are the
 * raw command values, where a reload is 1 and a stop is 0.
 */
#include "server/RunLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;

// The queue is process-wide: each test starts and ends with it empty.
class CommandQueueTest : public testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }

    static std::vector<uint32_t> drain()
    {
        std::vector<uint32_t> taken;
        ServerCommand command;
        while (popCommand(command))
            taken.push_back(command);
        g_commandEvent.reset();
        return taken;
    }

    int reloads = 0;
    const std::function<void()> reload = [this] { ++reloads; };
};

TEST_F(CommandQueueTest, CommandsComeOutOldestFirstAndPushingSetsTheEvent)
{
    ServerCommand command;
    EXPECT_FALSE(popCommand(command));
    EXPECT_EQ(g_commandEvent.wait(0), 0);

    pushCommand(ServerCommandReload);
    pushCommand(ServerCommand(7));
    pushCommand(ServerCommandStop);
    EXPECT_EQ(g_commandEvent.wait(0), 1);
    EXPECT_THAT(drain(), ElementsAre(1u, 7u, 0u));
}

TEST_F(CommandQueueTest, ServingReloadsForEachReloadIgnoresUnknownCommandsAndStopsAtStop)
{
    pushCommand(ServerCommandReload);
    pushCommand(ServerCommand(7));
    pushCommand(ServerCommandReload);
    pushCommand(ServerCommandStop);
    pushCommand(ServerCommandReload);

    // True reports that a stop was met. The two reloads before it ran, and the unknown 7 between
    // them did not end the loop.
    EXPECT_TRUE(serveCommands(reload));
    EXPECT_EQ(reloads, 2);
    // What follows the stop stays queued.
    EXPECT_THAT(drain(), ElementsAre(1u));
}

TEST_F(CommandQueueTest, ServingAnEmptyOrStoplessQueueReturnsFalseWithTheQueueEmpty)
{
    EXPECT_FALSE(serveCommands(reload));
    pushCommand(ServerCommand(7));
    pushCommand(ServerCommand(0xFFFFFFFF));
    EXPECT_FALSE(serveCommands(reload));
    EXPECT_EQ(reloads, 0);
    EXPECT_THAT(drain(), ElementsAre());
}

TEST_F(CommandQueueTest, CommandsPushedFromManyThreadsAreAllTakenInEachThreadsOrder)
{
    constexpr int threads = 4;
    constexpr uint32_t perThread = 200;
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        pushers.emplace_back([t] {
            for (uint32_t i = 0; i < perThread; ++i)
                pushCommand(ServerCommand(0x1000 * (t + 1) + i));
        });
    }
    for (std::thread& pusher : pushers)
        pusher.join();

    std::vector<uint32_t> next(threads, 0);
    for (uint32_t command : drain()) {
        // Thread 0 pushes from 0x1000 to 0x10C7, so the quotient less one gives the thread and the
        // remainder its position. A value below 0x1000 would wrap to a huge index, which the
        // assertion stops before next is accessed.
        const uint32_t thread = command / 0x1000 - 1;
        ASSERT_LT(thread, uint32_t(threads));
        EXPECT_EQ(command % 0x1000, next[thread]++);
    }
    EXPECT_THAT(next, ElementsAre(perThread, perThread, perThread, perThread));
}

} // namespace
