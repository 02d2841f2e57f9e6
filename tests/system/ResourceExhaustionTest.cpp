// The server when its descriptors are used up, and the bound on sessions:
// a session that cannot get a loop of its own never takes the server down.
#include "tests/system/ControlGroup.h"
#include "tests/system/Requests.h"
#include "tests/system/SessionChecks.h"
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace systest;

namespace {

class ResourceExhaustion : public ServerTest {
protected:
    void SetUp() override { startServer(); }

    // Connects that find no thread or no descriptor for their connection: each
    // is closed, the log counts them rather than a line each, and the server
    // serves new connections again once restore has given it what they need.
    // The caller's own client has been told connected before this starts.
    void expectConnectsCountedNotLoggedEach(const std::function<void()>& restore)
    {
        const auto begin = std::chrono::steady_clock::now();
        const size_t linesBefore = server().log().size();
        for (int i = 0; i < 60; ++i) {
            ProtocolClient turnedAway(port());
            EXPECT_TRUE(turnedAway.waitForClose()) << "connect " << i << " was not closed";
        }
        expectLog("Connections from 127.0.0.1 closed for want of a thread or descriptor: 1 refused", "warning");
        // A line at first, then at most one in 10 s; errors only for a fault.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
        size_t lines = 0;
        for (const LogLine& line : server().log())
            lines += line.level == "error" || line.text.rfind("Connections from ", 0) == 0;
        EXPECT_LE(lines, 2 + size_t(seconds.count() / 10));
        // Connects that got no thread were no clients: no line tells them
        // connected or disconnected.
        const std::vector<LogLine> log = server().log();
        for (size_t i = linesBefore; i < log.size(); ++i)
            EXPECT_NE(log[i].text.rfind("Client #", 0), 0u) << log[i].text;
        restore();
        EXPECT_EQ(ProtocolClient(port()).request(1).text(), "ZOLMA");
    }
};

} // namespace

TEST_F(ResourceExhaustion, ConnectsWithoutADescriptorAreCountedNotLoggedEach)
{
    NumberedClient early = connectNumbered();
    ASSERT_EQ(early.client.request(1).text(), "ZOLMA");
    exhaustServerDescriptors();
    expectConnectsCountedNotLoggedEach([&] { restoreServerDescriptors(); });
    EXPECT_EQ(early.client.request(1).text(), "ZOLMA");
}

// The server's control group allows no further task.
TEST_F(ResourceExhaustion, ConnectsWithoutAThreadAreCountedNotLoggedEach)
{
    NumberedClient early = connectNumbered();
    ASSERT_EQ(early.client.request(1).text(), "ZOLMA");
    const std::optional<ControlGroup> group = ControlGroup::make();
    if (!group)
        GTEST_SKIP() << "no control group of the pids controller can be made here";
    group->add(server().pid());
    group->setLimit(std::to_string(group->tasks()));
    expectConnectsCountedNotLoggedEach([&] { group->setLimit("max"); });
    EXPECT_EQ(early.client.request(1).text(), "ZOLMA");
}

// The end of a connection whose worker cannot be detached closes the session
// and the instrument, with one error line.
TEST_F(ResourceExhaustion, ASessionThatCannotBeDetachedEndsWithItsConnection)
{
    NumberedClient owner = connectNumbered();
    ASSERT_EQ(owner.client.request(0x102, openPayload(20001)).status, 0);
    const uint32_t id = createSession(owner.client);
    exhaustServerDescriptors();
    owner.client.close();
    const std::string client = "Client #" + std::to_string(owner.number);
    const size_t closed = expectLog(client + ": " + sessionText(id) + " closed: CreateEvent failed!", "error");
    expectLog(client + " disconnected", "info", closed);
    restoreServerDescriptors();

    ProtocolClient next = connect();
    expectError(next.request(0x106, ByteBuilder().u32(id)), 1, "Unknown session id");
    EXPECT_EQ(next.request(0x102, openPayload(20001)).status, 0) << "the instrument was closed";
}

// 0x100 that cannot detach the session answers the failure and leaves the
// worker serving the connection as before.
TEST_F(ResourceExhaustion, ACloseThatCannotDetachLeavesTheWorkerServing)
{
    NumberedClient owner = connectNumbered();
    owner.client.request(0x101);
    const uint32_t id = createSession(owner.client);
    exhaustServerDescriptors();
    expectError(owner.client.request(0x100), 1, "CreateEvent failed!");
    EXPECT_EQ(owner.client.request(0x207).status, 0) << "the device list no longer serves";
    restoreServerDescriptors();

    EXPECT_EQ(owner.client.request(0x100).status, 0);
    expectLog("Client #" + std::to_string(owner.number) + " detached " + sessionText(id));
    ProtocolClient next = connect();
    EXPECT_EQ(next.request(0x106, ByteBuilder().u32(id)).status, 0);
}

// Each detached session keeps a thread and a descriptor: no more than 1024
// exist at once, whichever addresses made them (64 each, here), and one
// closed makes room for another.
TEST_F(ResourceExhaustion, NoMoreThan1024SessionsAtOnce)
{
    struct Maker {
        ProtocolClient client;
        std::vector<uint32_t> creates;
        uint32_t lastClose = 0;
    };
    std::vector<Maker> makers;
    for (int address = 0; address < 16; ++address) {
        makers.push_back({ProtocolClient(port(), "127.0.3." + std::to_string(address + 1)), {}, 0});
        Maker& maker = makers.back();
        for (int i = 0; i < 64; ++i) {
            maker.client.sendRequest(0x101);
            maker.creates.push_back(maker.client.sendRequest(0x107));
            maker.lastClose = maker.client.sendRequest(0x100);
        }
    }
    std::vector<uint32_t> ids;
    for (Maker& maker : makers) {
        for (const uint32_t request : maker.creates) {
            const WireMessage reply = maker.client.awaitResponse(request);
            ASSERT_EQ(reply.status, 0) << reply.text();
            ids.push_back(WireReader(reply.payload).u32());
        }
        EXPECT_EQ(maker.client.awaitResponse(maker.lastClose).status, 0);
    }
    ProtocolClient client(port(), "127.0.3.100");
    EXPECT_EQ(client.request(0x101).status, 0);
    expectError(client.request(0x107), 1, "Too many sessions");

    ProtocolClient other = connect();
    EXPECT_EQ(other.request(0x106, ByteBuilder().u32(ids.front())).status, 0);
    EXPECT_EQ(other.request(0x108).status, 0);
    EXPECT_NE(createSession(client), 0u);
}

// A peer that sends requests for large replies and reads none of them: the
// server reads no further request while the replies wait, so it holds about
// one reply, not one per request. Once the peer reads, every reply comes.
TEST_F(ResourceExhaustion, RepliesThatThePeerDoesNotReadHoldBackItsRequests)
{
    ProtocolClient client = connect();
    ASSERT_EQ(client.request(0x102, openPayload(20001)).status, 0);
    const uint64_t before = server().residentBytes();
    // 2 channels of 0x1000000 one-byte samples: 32 MiB a reply.
    const Bytes getData = ByteBuilder().u32(0).u32(0x1000000).u16(2).u32(2).u8(0xC0);
    constexpr int requests = 16;
    std::vector<uint32_t> ids;
    for (int i = 0; i < requests; ++i)
        ids.push_back(client.sendRequest(0x40D, getData));
    // Time for a server without the bound to build every reply.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t held = server().residentBytes() - before;
    EXPECT_LT(held, uint64_t{6} * 32 * 1024 * 1024) << "the server holds a reply per request";
    for (const uint32_t id : ids) {
        const WireMessage reply = client.awaitResponse(id);
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.payload.size(), 8u + 2 * (8 + 0x1000000));
    }
}
