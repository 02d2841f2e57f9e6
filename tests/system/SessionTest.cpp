// Sessions across connections: a worker with a session outlives its
// connection and is taken over by another one with 0x106.
#include "tests/system/Requests.h"
#include "tests/system/SessionChecks.h"
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace systest;

namespace {

WireMessage openSession(ProtocolClient& client, uint32_t id)
{
    return client.request(0x106, ByteBuilder().u32(id));
}

class Sessions : public ServerTest {
protected:
    void SetUp() override { startServer(); }

    // The id of a device-list session that no connection holds.
    uint32_t detachedListSession()
    {
        ProtocolClient owner = connect();
        owner.request(0x101);
        const uint32_t id = createSession(owner);
        owner.request(0x100);
        return id;
    }
};

} // namespace

TEST_F(Sessions, DetachAndAttachFromAnotherConnection)
{
    NumberedClient first = connectNumbered();
    first.client.request(0x101);
    const uint32_t id = createSession(first.client);
    const std::string session = sessionText(id);
    expectLog("Client #1 created " + session);
    EXPECT_EQ(first.client.request(0x100).status, 0);
    expectLog("Client #1 detached " + session);

    NumberedClient second = connectNumbered();
    const WireMessage attached = openSession(second.client, id);
    EXPECT_EQ(attached.status, 0);
    EXPECT_EQ(attached.payload, ByteBuilder().u32(1).bytes()) << "the worker type of a device list";
    expectLog("Client #2 opened " + session);
    EXPECT_EQ(second.client.request(0x207).status, 0) << "the device list serves the new connection";

    // Held by one connection, the session cannot be taken by another.
    NumberedClient third = connectNumbered();
    expectError(openSession(third.client, id), 1, "Client attached");
    expectError(openSession(third.client, id ^ 0x80000000), 1, "Unknown session id");
    expectError(openSession(third.client, 0), 1, "Unknown session id");
    expectError(third.client.request(0x106, {1, 2, 3}), 1, "DataUnpacker: Out of range");

    // The end of the connection detaches the worker before the client goes.
    second.client.close();
    const size_t detached = expectLog("Client #2 detached " + session);
    expectLog("Client #2 disconnected", "info", detached);

    EXPECT_EQ(openSession(third.client, id).payload, ByteBuilder().u32(1).bytes());
    expectLog("Client #3 opened " + session);
}

TEST_F(Sessions, CreateAndClose)
{
    ProtocolClient client = connect();
    client.request(0x101);
    expectError(client.request(0x108), 1, "No session");
    const uint32_t id = createSession(client);
    expectError(client.request(0x107), 1, "Session active");

    const WireMessage closed = client.request(0x108);
    EXPECT_EQ(closed.status, 0);
    EXPECT_TRUE(closed.payload.empty());
    expectLog("Client #1 closed " + sessionText(id));
    expectError(client.request(0x108), 1, "No session");

    const uint32_t next = createSession(client);
    EXPECT_NE(next, id);
    // Without a session the worker is destroyed by 0x100: nothing to attach.
    client.request(0x108);
    client.request(0x100);
    ProtocolClient other = connect();
    expectError(openSession(other, next), 1, "Unknown session id");
    expectError(openSession(other, id), 1, "Unknown session id");
}

TEST_F(Sessions, InstrumentUnpluggedWhileDetached)
{
    NumberedClient owner = connectNumbered();
    EXPECT_EQ(owner.client.request(0x102, openPayload(20001)).status, 0);
    const uint32_t id = createSession(owner.client);
    const std::string session = sessionText(id);
    owner.client.request(0x100);
    expectLog("Client #1 detached " + session);

    simulator("unplug 20001");
    expectLog("S" + sessionText(id).substr(1) + ": device removed");

    NumberedClient taker = connectNumbered();
    const WireMessage gone = openSession(taker.client, id);
    EXPECT_EQ(gone.status, 5);
    EXPECT_EQ(gone.flags, 0x81);
    EXPECT_TRUE(gone.payload.empty());
    const size_t opened = expectLog("Client #2 opened " + session);
    expectLog("Client #2 closing " + session + ": Device gone", "info", opened);

    // The worker stays attached, without its session, until 0x100.
    expectError(taker.client.request(0x102, openPayload(20003)), 1, "Unknown command");
    expectError(taker.client.request(0x105), 1, "Unknown command");
    EXPECT_EQ(taker.client.request(0x100).status, 0);
    expectError(openSession(taker.client, id), 1, "Unknown session id");
    EXPECT_EQ(taker.client.request(0x105).status, 0);
}

TEST_F(Sessions, InstrumentUnpluggedWhileAttached)
{
    // The connection ends and the session goes with it.
    NumberedClient owner = connectNumbered();
    EXPECT_EQ(owner.client.request(0x103, openPayload(20003)).status, 0);
    const uint32_t id = createSession(owner.client);

    simulator("unplug 20003");
    EXPECT_TRUE(owner.client.waitForClose());
    const size_t removed = expectLog("Client #1: device removed");
    expectLog("Client #1 disconnected", "info", removed);
    EXPECT_EQ(server().count("info", "Client #1 detached " + sessionText(id)), 0u) << "released, not detached";

    ProtocolClient other = connect();
    expectError(openSession(other, id), 1, "Unknown session id");
}

TEST_F(Sessions, OneOfTwoRacingConnectionsGetsTheSession)
{
    const uint32_t id = detachedListSession();

    ProtocolClient first = connect();
    ProtocolClient second = connect();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Both requests are on their way before either answer is read.
        const uint32_t firstId = first.sendRequest(0x106, ByteBuilder().u32(id));
        const uint32_t secondId = second.sendRequest(0x106, ByteBuilder().u32(id));
        const WireMessage a = first.awaitResponse(firstId);
        const WireMessage b = second.awaitResponse(secondId);
        ASSERT_EQ((a.status == 0) + (b.status == 0), 1) << a.text() << " / " << b.text();
        const WireMessage& lost = a.status == 0 ? b : a;
        EXPECT_EQ(lost.status, 1);
        EXPECT_EQ(lost.text(), "Client attached");
        ProtocolClient& winner = a.status == 0 ? first : second;
        EXPECT_EQ(winner.request(0x100).status, 0);
    }
}

// A detached oscilloscope streaming at a high rate: its session is taken over
// at once, and the stream goes on to the new connection. The rate is one the
// server keeps up with: a stream whose records are not taken fast enough is
// ended by the library, and the thread sanitizer's server is several times
// slower.
constexpr const char* kTakenOverStreamSpeed = Sanitizers::thread ? "speed 3" : "speed 30";

TEST_F(Sessions, AStreamingSessionIsTakenOverAndStreamsOn)
{
    simulator(kTakenOverStreamSpeed);
    ProtocolClient owner = connect();
    ASSERT_EQ(owner.request(0x102, openPayload(20002)).status, 0);
    const uint32_t id = createSession(owner);
    const Bytes stream = scopeSettings(0, 1e6, 0, false, {true, true, true, true}, 2);
    ASSERT_EQ(owner.awaitResponse(owner.sendRequest(0x40A, stream)).status, 0);
    owner.close();
    expectLog("Client #1 detached " + sessionText(id));

    ProtocolClient taker = connect();
    const WireMessage attached = openSession(taker, id);
    ASSERT_EQ(attached.status, 0) << attached.describe();
    EXPECT_EQ(attached.payload, ByteBuilder().u32(2).bytes());
    bool recordCame = false;
    for (int i = 0; i < 100 && !recordCame; ++i)
        recordCame = taker.next().command == 0x416;
    EXPECT_TRUE(recordCame) << "no stream record reached the new connection";
    std::vector<WireMessage> skipped;
    EXPECT_EQ(taker.awaitResponse(taker.sendRequest(0x40B), &skipped).status, 0);
}

// A peer that keeps guessing session ids is held to a few failures a second:
// beyond a burst of ten it is refused without a look at the id, and its first
// refusal is logged with its address (the next line only ten seconds on).
TEST_F(Sessions, FailedAttachesFromOnePeerAreLimited)
{
    const uint32_t id = detachedListSession();

    NumberedClient guesser = connectNumbered();
    std::vector<uint32_t> requests;
    for (uint32_t guess = 1; guess <= 30; ++guess)
        requests.push_back(guesser.client.sendRequest(0x106, ByteBuilder().u32(id ^ guess)));
    std::vector<std::string> answers;
    for (const uint32_t request : requests) {
        const WireMessage reply = guesser.client.awaitResponse(request);
        EXPECT_EQ(reply.status, 1);
        answers.push_back(reply.text());
    }
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(answers[i], "Unknown session id") << i;
    EXPECT_EQ(answers[10], "Too many failed attaches");
    // A token that comes back meanwhile allows one more guess.
    for (size_t i = 10; i < answers.size(); ++i)
        EXPECT_TRUE(answers[i] == "Too many failed attaches" || answers[i] == "Unknown session id") << answers[i];
    const std::string warning = "Too many failed attaches from 127.0.0.1 (10 a second per address): 1 refused";
    expectLog(warning, "warning");
    EXPECT_EQ(server().count("warning", warning), 1u);

    // The right id from a peer whose failures have aged attaches as before.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(openSession(guesser.client, id).status, 0);
}

// A session whose check fails after the lookup goes back as it was: the
// connection holds no worker, and the session can be attached later.
TEST_F(Sessions, AnAttachWhoseCheckFailsLeavesTheSessionDetached)
{
    ProtocolClient owner = connect();
    ASSERT_EQ(owner.request(0x102, openPayload(20001)).status, 0);
    const uint32_t id = createSession(owner);
    owner.request(0x100);

    ProtocolClient taker = connect();
    simulator("fail ObjIsRemoved -10 1");
    const WireMessage failed = openSession(taker, id);
    EXPECT_EQ(failed.status, 2) << failed.describe();
    EXPECT_EQ(taker.request(0x40B).status, 3) << "the connection holds no worker";
    const WireMessage attached = openSession(taker, id);
    EXPECT_EQ(attached.status, 0) << attached.describe();
    EXPECT_EQ(attached.payload, ByteBuilder().u32(2).bytes());
}
