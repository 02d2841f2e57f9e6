/*
 * Checks how a worker gains, keeps and loses a session, and how it moves between fake clients
 * meanwhile. The usual path is to attach a worker, have it serve the create command, detach it,
 * then hand its id to openSession() with another client. Sessions are listed in the shared
 * g_sessions, so one worker's session can affect what another is answered. Refusals are told apart
 * by the text of the std::runtime_error they raise. The instrument tests add library events, which
 * must arrive at whichever client holds the worker.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "instrument/I2CHost.h"
#include "tests/support/DescriptorsUsedUp.h"
#include "tests/support/ThreadsUnavailable.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/WorkerFixture.h"
#include "workers/DeviceListWorker.h"
#include "workers/I2CHostWorker.h"
#include "workers/SessionRegistry.h"

namespace {

// The copy through memcpy allows an offset that is not aligned for a uint32_t. Bytes are taken in
// host order, so {1, 0, 0, 0} gives 1 on a little-endian machine. The caller must make sure that
// four bytes follow the offset.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string hex8(uint32_t value)
{
    // Eight digits and the terminating zero. The padding matters for matching log lines: 0x2a
    // becomes "0000002a".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

class SessionTest : public WorkerTest {
protected:
    // A device-list worker attached to a new client.
    DeviceListWorker& attachedListWorker(FakeClient& client)
    {
        // From here the fixture owns the worker and destroys it at teardown, so a test must not
        // destroy it as well.
        DeviceListWorker& worker = keep(new DeviceListWorker);
        worker.attachClient(&client);
        return worker;
    }

    static std::unique_ptr<Message> serve(AbstractWorker& worker, uint32_t command)
    {
        // The request is a temporary that outlives the call but not the returned response. An
        // exception from the worker passes through to the caller, which is what errorText()
        // catches.
        return worker.handleRequest(*request(command));
    }

    static uint32_t createSession(AbstractWorker& worker)
    {
        const std::unique_ptr<Message> response = serve(worker, AbstractWorker::commandCreateSession);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning uint32_t does not allow.
        EXPECT_EQ(4u, response->payloadSize());
        uint32_t id = 0;
        std::memcpy(&id, response->payload(), sizeof id);
        return id;
    }
};

TEST_F(SessionTest, CreateAnswersTheNewIdAndRefusesASecondSession)
{
    FakeClient& client = addClient(7);
    DeviceListWorker& worker = attachedListWorker(client);

    const std::unique_ptr<Message> req = request(AbstractWorker::commandCreateSession);
    const std::unique_ptr<Message> response = worker.handleRequest(*req);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(MessageKind::Response, response->kind());
    EXPECT_EQ(AbstractWorker::commandCreateSession, response->command());
    EXPECT_EQ(req->id(), response->id());
    ASSERT_EQ(4u, response->payloadSize());
    const uint32_t id = u32At(std::vector<uint8_t>(response->payload(), response->payload() + 4), 0);
    EXPECT_NE(0u, id);
    EXPECT_EQ(id, worker.sessionId());
    EXPECT_TRUE(log().waitForLine(3, "Client #7 created session #" + hex8(id)));

    // The second create is sent by its raw number. Its refusal must leave the first session as it
    // was, which the lines after it check.
    EXPECT_EQ("Session active", errorText<std::runtime_error>([&] { serve(worker, 0x107); }));
    EXPECT_EQ(id, worker.sessionId());
    // Still listed under the first id, and taken by its client.
    FakeClient& other = addClient(8);
    EXPECT_EQ("Client attached", errorText<std::runtime_error>([&] { openSession(id, &other); }));
    EXPECT_TRUE(other.sent().empty());
}

TEST_F(SessionTest, CloseGivesTheSessionUpAndANewOneGetsAnotherId)
{
    FakeClient& client = addClient(3);
    DeviceListWorker& worker = attachedListWorker(client);
    // The neighbour keeps its session throughout, so there is an id in use that the new one can be
    // compared with.
    DeviceListWorker& neighbour = attachedListWorker(addClient(4));
    const uint32_t neighbourId = createSession(neighbour);

    // The same refusal is expected before the first session and again after its close: a closed
    // session leaves the worker as if it never had one.
    EXPECT_EQ("No session", errorText<std::runtime_error>([&] { serve(worker, 0x108); }));

    const uint32_t first = createSession(worker);
    const std::unique_ptr<Message> req = request(AbstractWorker::commandCloseSession);
    const std::unique_ptr<Message> response = worker.handleRequest(*req);
    EXPECT_EQ(AbstractWorker::commandCloseSession, response->command());
    EXPECT_EQ(req->id(), response->id());
    EXPECT_EQ(0u, response->payloadSize());
    EXPECT_EQ(0u, worker.sessionId());
    EXPECT_TRUE(log().waitForLine(3, "Client #3 closed session #" + hex8(first)));
    EXPECT_EQ("Unknown session id", errorText<std::runtime_error>([&] { openSession(first, &client); }));
    EXPECT_EQ("No session", errorText<std::runtime_error>([&] { serve(worker, 0x108); }));

    const uint32_t second = createSession(worker);
    // Zero is what sessionId() gives without a session, so it cannot serve as an id, and the
    // neighbour's id is still taken.
    EXPECT_NE(0u, second);
    EXPECT_NE(neighbourId, second);
    EXPECT_EQ(neighbourId, neighbour.sessionId());
}

TEST_F(SessionTest, ReleaseAndDestructionGiveTheSessionUp)
{
    FakeClient& client = addClient(1);
    DeviceListWorker& kept = attachedListWorker(client);
    const uint32_t released = createSession(kept);
    // Ends the session by a direct call, with no request and no response, yet the id must be
    // forgotten just as after a close.
    kept.releaseSession();
    EXPECT_EQ(0u, kept.sessionId());
    EXPECT_EQ("Unknown session id", errorText<std::runtime_error>([&] { openSession(released, &client); }));

    // Not passed to keep(), because the test destroys this worker itself and teardown would
    // destroy it a second time.
    auto* gone = new DeviceListWorker;
    gone->attachClient(&client);
    const uint32_t destroyed = createSession(*gone);
    gone->destroy();
    EXPECT_EQ("Unknown session id", errorText<std::runtime_error>([&] { openSession(destroyed, &client); }));
}

TEST_F(SessionTest, UnknownIdsAndCommandsAreRefused)
{
    FakeClient& client = addClient(1);
    DeviceListWorker& worker = attachedListWorker(client);
    createSession(worker);
    EXPECT_EQ("Unknown session id", errorText<std::runtime_error>([&] { openSession(0, &client); }));
    // Only one session is listed, so the next number is free. Were the id 0xffffffff, the sum
    // would wrap to 0, which is refused as well.
    EXPECT_EQ("Unknown session id",
              errorText<std::runtime_error>([&] { openSession(worker.sessionId() + 1, &client); }));
    // A session is active here, so these refusals cannot come from a missing one. On failure the
    // command is printed in decimal, 0x105 as 261.
    for (const uint32_t command : {0x000u, 0x105u, 0x106u, 0x200u, 0x301u, 0x80000000u})
        EXPECT_EQ("Unknown command", errorText<std::runtime_error>([&] { serve(worker, command); })) << command;
}

TEST_F(SessionTest, AttachAndDetachAreRefusedInTheWrongState)
{
    FakeClient& client = addClient(1);
    DeviceListWorker& worker = attachedListWorker(client);
    // The extra client is made inside the lambda but belongs to the fixture, so it outlives the
    // refused call.
    EXPECT_EQ("Client attached", errorText<std::runtime_error>([&] { worker.attachClient(&addClient(2)); }));
    createSession(worker);
    worker.detachClient();
    EXPECT_EQ("No client attached", errorText<std::runtime_error>([&] { worker.detachClient(); }));
}

TEST_F(SessionTest, ADetachedWorkerSendsNothingUntilASessionAttachesIt)
{
    FakeClient& first = addClient(1);
    // The two clients get different queue sizes, 7 here and 3 below, so the number returned shows
    // which client was asked.
    first.setQueueSize(7);
    DeviceListWorker& worker = attachedListWorker(first);
    EXPECT_EQ(7u, worker.clientQueueSize(2));
    const uint32_t id = createSession(worker);

    worker.detachClient();
    // With no client these calls must neither throw nor reach the former client, and the queue
    // size reads 0 instead of 7.
    worker.sendToClient(std::unique_ptr<Message>(Message::createEvent(0x205)), 1);
    worker.clearClientQueue(2);
    EXPECT_EQ(0u, worker.clientQueueSize(2));
    EXPECT_TRUE(first.sent().empty());
    EXPECT_TRUE(first.clearedQueues().empty());

    FakeClient& second = addClient(2);
    second.setQueueSize(3);
    EXPECT_EQ(&worker, openSession(id, &second));
    EXPECT_EQ(id, worker.sessionId());
    worker.sendToClient(std::unique_ptr<Message>(Message::createEvent(0x205)), 1);
    worker.clearClientQueue(2);
    EXPECT_EQ(3u, worker.clientQueueSize(0));
    // Exactly one message: the one sent while detached was dropped, not kept for the next client.
    ASSERT_EQ(1u, second.sent().size());
    EXPECT_EQ(0x205u, second.sent()[0].command);
    EXPECT_EQ(1u, second.sent()[0].channel);
    EXPECT_EQ(std::vector<uint32_t>{2}, second.clearedQueues());
    EXPECT_TRUE(first.sent().empty());
}

TEST_F(SessionTest, NoMoreSessionsThanTheRegistryHolds)
{
    FakeClient& client = addClient(1);
    std::vector<DeviceListWorker*> workers;
    // All the sessions are made through one client, so its count of allowances can be compared
    // with the registry's limit below.
    for (size_t i = 0; i < maxSessions; ++i) {
        workers.push_back(&attachedListWorker(client));
        createSession(*workers.back());
    }
    DeviceListWorker& extra = attachedListWorker(client);
    // A client that refuses sessions gives this same text, but this one was not told to refuse, so
    // the full registry is the cause.
    EXPECT_EQ("Too many sessions", errorText<std::runtime_error>([&] { createSession(extra); }));
    EXPECT_EQ(0u, extra.sessionId());
    EXPECT_EQ(int(maxSessions), client.allowancesHeld()) << "the refused session's allowance is dropped";

    // A session given up makes room for another.
    serve(*workers.front(), AbstractWorker::commandCloseSession);
    EXPECT_NE(0u, createSession(extra));
}

// The allowance that the maker's client gave stays with the session through
// detach and attach, and goes exactly when the session ends, however it ends.
TEST_F(SessionTest, TheAllowanceFollowsTheSessionUntilItEnds)
{
    FakeClient& maker = addClient(1);
    DeviceListWorker& worker = attachedListWorker(maker);
    const uint32_t id = createSession(worker);
    EXPECT_EQ(1, maker.allowancesHeld());
    worker.detachClient();
    FakeClient& taker = addClient(2);
    ASSERT_EQ(&worker, openSession(id, &taker));
    EXPECT_EQ(1, maker.allowancesHeld()) << "the maker's, while another client holds the session";
    EXPECT_EQ(0, taker.allowancesHeld());
    serve(worker, AbstractWorker::commandCloseSession);
    EXPECT_EQ(0, maker.allowancesHeld());

    // The worker is now attached to the taker, so a new session draws on the taker's allowance and
    // no longer on the maker's.
    createSession(worker);
    EXPECT_EQ(1, taker.allowancesHeld());
    worker.releaseSession();
    EXPECT_EQ(0, taker.allowancesHeld());

    auto* gone = new DeviceListWorker;
    gone->attachClient(&taker);
    createSession(*gone);
    // Detached before it is destroyed, so the allowance has to be given back although the worker
    // has no client at that moment.
    gone->detachClient();
    EXPECT_EQ(1, taker.allowancesHeld());
    gone->destroy();
    EXPECT_EQ(0, taker.allowancesHeld());

    // Refused by the client: no session, and nothing registered.
    taker.refuseSessions(true);
    EXPECT_EQ("Too many sessions", errorText<std::runtime_error>([&] { createSession(worker); }));
    EXPECT_EQ(0u, worker.sessionId());
    // Holds only because each earlier session has ended by now, by close, release or destruction.
    EXPECT_TRUE(g_sessions.empty());
}

// A detached instrument worker whose library event travels with it.
class DetachedDeviceTest : public SessionTest {
protected:
    // Returns the worker without a client but still listed; the id passed out is the only way for
    // a client to take it up. The session must be made before the detach, since the create request
    // is served while a client is attached.
    I2CHostWorker& detachedHost(uint32_t& id)
    {
        FakeClient& opener = addClient(1);
        I2CHostWorker& worker = keep(new I2CHostWorker(open<LibQorvan::I2CHost>(20004, QV_DEVICETYPE_I2CHOST)));
        worker.attachClient(&opener);
        id = createSession(worker);
        worker.detachClient();
        return worker;
    }

    // Queues a library event that no subclass serves and waits for the
    // client to receive it as 0x300.
    void expectEventReaches(FakeClient& client, uint32_t number)
    {
        // Counted before the event is raised, so the new message is the one at this index even if
        // it arrives at once. The client's loop must be running, and no other message may be on
        // its way.
        const size_t before = client.sent().size();
        simulate("event 20004 4 " + std::to_string(number) + " 5");
        // Guards the index on the next line. A failure leaves only this helper, not the test that
        // called it.
        ASSERT_TRUE(client.waitForSent(before + 1));
        const SentMessage event = client.sent()[before];
        EXPECT_EQ(DeviceWorker::commandDeviceEvent, event.command);
        EXPECT_EQ(MessageKind::Event, event.kind);
        // Two 32-bit values, low byte first: number 9 gives 9 0 0 0, then 5 0 0 0. Only the low
        // byte of the number is compared, so it has to stay below 256.
        EXPECT_EQ((std::vector<uint8_t>{uint8_t(number), 0, 0, 0, 5, 0, 0, 0}), event.payload);
    }
};

TEST_F(DetachedDeviceTest, OfTwoClientsOpeningOneSessionAtOnceExactlyOneWins)
{
    uint32_t id = 0;
    I2CHostWorker& worker = detachedHost(id);
    FakeClient& a = addClient(10);
    FakeClient& b = addClient(11);

    for (int round = 0; round < 20; ++round) {
        // Both attempts block on this promise, so that neither starts until both have been
        // launched.
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        const auto attempt = [&](FakeClient* client) {
            start.wait();
            // The outcome is returned as text, so the refusal that one thread is bound to get
            // becomes a value to compare instead of an exception from get().
            try {
                return openSession(id, client) == &worker ? std::string("won") : std::string("other worker");
            } catch (const std::runtime_error& error) {
                return std::string(error.what());
            }
        };
        // The async policy forces a thread for each attempt. A deferred one would run inside
        // get(), one after the other, and nothing would be contested.
        std::future<std::string> first = std::async(std::launch::async, attempt, &a);
        std::future<std::string> second = std::async(std::launch::async, attempt, &b);
        go.set_value();
        const std::string byA = first.get();
        const std::string byB = second.get();

        ASSERT_TRUE((byA == "won" && byB == "Client attached") || (byA == "Client attached" && byB == "won"))
            << byA << " / " << byB;
        FakeClient& winner = byA == "won" ? a : b;
        FakeClient& loser = byA == "won" ? b : a;
        // The loser may have won an earlier round and still hold that round's event, so its count
        // is compared with this value and not with zero.
        const size_t loserReceived = loser.sent().size();
        // The library event moved to the winner's loop, and only there.
        winner.startLoop();
        expectEventReaches(winner, 9);
        winner.stopLoop();
        EXPECT_EQ(loserReceived, loser.sent().size());
        // Frees the session again, so the next round starts from the same detached state.
        worker.detachClient();
    }
}

// Without a descriptor for its loop or a thread to run it, a worker cannot
// leave its client: it stays attached as it was, and leaves once it can.
TEST_F(DetachedDeviceTest, ADetachWithoutALoopOfItsOwnLeavesTheWorkerAttached)
{
    FakeClient& client = addClient(1);
    I2CHostWorker& worker = keep(new I2CHostWorker(open<LibQorvan::I2CHost>(20004, QV_DEVICETYPE_I2CHOST)));
    worker.attachClient(&client);
    const uint32_t id = createSession(worker);
    {
        // The shortage lasts until the end of the block, so each of the two causes is tried alone.
        DescriptorsUsedUp exhausted;
        EXPECT_EQ("CreateEvent failed!", errorText<std::runtime_error>([&] { worker.detachClient(); }));
    }
    {
        ThreadsUnavailable exhausted;
        EXPECT_EQ("CreateThread() failed (11)", errorText<std::runtime_error>([&] { worker.detachClient(); }));
    }
    // Checked after both failures: the session is still listed, and still taken by the first
    // client.
    EXPECT_EQ(id, worker.sessionId());
    EXPECT_EQ("Client attached", errorText<std::runtime_error>([&] { openSession(id, &addClient(2)); }));
    // The event has to arrive through the original client's loop, which shows that the failed
    // detaches did not take it away from there.
    client.startLoop();
    expectEventReaches(client, 9);
    client.stopLoop();

    // The same call goes through once the shortages are over. The next event is number 10, so it
    // cannot be mistaken for the earlier 9.
    worker.detachClient();
    FakeClient& next = addClient(3);
    EXPECT_EQ(&worker, openSession(id, &next));
    next.startLoop();
    expectEventReaches(next, 10);
}

TEST_F(DetachedDeviceTest, StoppedDetachedWorkersStayListedAndKeepTheirEvents)
{
    uint32_t id = 0;
    detachedHost(id);
    // Has to come before the event is raised; otherwise the detached worker's own loop could take
    // the event before the next client attaches.
    stopDetachedWorkers();
    // Signalled while no loop waits for it.
    simulate("event 20004 4 12 5");

    FakeClient& next = addClient(2);
    openSession(id, &next);
    next.startLoop();
    // The event was raised before this client attached, so it must have stayed pending until this
    // loop ran. The check also guards the index on the next line.
    ASSERT_TRUE(next.waitForSent(1));
    EXPECT_EQ((std::vector<uint8_t>{12, 0, 0, 0, 5, 0, 0, 0}), next.sent()[0].payload);
}

} // namespace
