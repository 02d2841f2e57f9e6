/*
 * Runs runServer in a thread and steers it only through the command queue and the configuration
 * file on disk. The recorded log tells the tests when a step is done, since a pushed command is
 * handled later in the other thread. The fixture's own server and config stay unused here.
 */
#include "server/RunLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/server/ServerFixture.h"

namespace {

// The run loop in a thread of this process, driven through the command queue.
class RunServerTest : public ServerFixture {
protected:
    void runInThread()
    {
        configFile = folder.write("zolma.cfg", configText(port));
        runner = std::thread([this] { runServer(configFile); });
        ASSERT_TRUE(log.waitFor(listeningLine(port)));
    }

    void stopAndJoin()
    {
        pushCommand(ServerCommandStop);
        runner.join();
    }

    // A failed assertion leaves a test early with the thread still running, and destroying a
    // joinable std::thread ends the process. The join happens here, before the base class destroys
    // the log and the folder.
    ~RunServerTest() override
    {
        if (runner.joinable())
            stopAndJoin();
    }

    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& [level, line] : log.lines())
            n += line == text;
        return n;
    }

    std::thread runner;
};

TEST_F(RunServerTest, AReloadListensAsTheNewSettingsSayWhileConnectedClientsStay)
{
    runInThread();
    TestClient watcher(port);
    ASSERT_TRUE(watcher.request(0x101));

    // The same settings: the listener stays and is logged again.
    pushCommand(ServerCommandReload);
    // The line is already in the log from the start, so waitFor returns at once and only the count
    // shows the second one. The loop polls for up to 6000 times 10 ms, about a minute.
    ASSERT_TRUE(log.waitFor(listeningLine(port)) && [&] {
        for (int i = 0; i < 6000 && count(listeningLine(port)) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count(listeningLine(port)) == 2;
    }());
    EXPECT_THAT(log.texts(LogLevelError), testing::IsEmpty());

    const uint16_t newPort = freeLoopbackPort();
    folder.write("zolma.cfg", configText(newPort));
    pushCommand(ServerCommandReload);
    ASSERT_TRUE(log.waitFor(listeningLine(newPort)));
    EXPECT_FALSE(TestClient(port).connected());
    EXPECT_TRUE(TestClient(newPort).request(0));
    const auto stillServed = watcher.request(0x207);
    ASSERT_TRUE(stillServed);
    EXPECT_EQ(stillServed->status, 0);

    stopAndJoin();
    EXPECT_TRUE(log.contains("Client #1 disconnected"));
}

TEST_F(RunServerTest, AFailedReloadIsLoggedAndKeepsTheSettingsAndListenersInForce)
{
    runInThread();
    folder.write("zolma.cfg", "server: { port = \"not a number\"; };\n");
    pushCommand(ServerCommandReload);
    // The unknown command behind the failed reload must not end the loop, as the request further
    // down shows.
    pushCommand(ServerCommand(7));
    ASSERT_TRUE(log.waitFor("zolma.cfg"));
    // Logged by the configuration and once more by the run loop.
    for (int i = 0; i < 6000 && log.texts(LogLevelError).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto errors = log.texts(LogLevelError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], errors[1]);

    EXPECT_TRUE(TestClient(port).request(1));
    stopAndJoin();
}

} // namespace
