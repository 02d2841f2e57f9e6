/*
 * Runs a device worker against a simulated library and checks what a recording client gets back:
 * device events, the effects of a removal, and replies to object I/O requests. Tests script the
 * simulator with text commands. Events are served on a loop's thread, the client's while one is
 * attached and the worker's own after a detach, so those tests wait for a count or a log line
 * before they compare. Object I/O tests start no client loop and call handleRequest on the test's
 * own thread, reading the reply it returns or the exception it throws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/LibraryStatus.h"
#include "instrument/Oscilloscope.h"
#include "platform/DataType.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/TestDeviceWorker.h"
#include "tests/workers/WorkerFixture.h"
#include "tests/workers/Wire.h"
#include "workers/OscilloscopeWorker.h"

namespace {

std::string hex8(uint32_t value)
{
    // Eight digits and the terminating zero. An id of 0x1f becomes "0000001f", the padded form in
    // which the log names a session.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The 8-byte payload of a 0x300 event.
std::vector<uint8_t> eventPayload(uint32_t event, uint32_t value)
{
    // The event comes first and its value second, each as 32 bits, so event 9 with value 1 is
    // eight bytes.
    return Wire().u32(event).u32(value).bytes();
}

class DeviceWorkerTest : public WorkerTest {
protected:
    // An oscilloscope worker, on 20001 unless said otherwise, attached to a
    // new client 5.
    TestDeviceWorker& attachedScope(uint32_t serialNumber = 20001)
    {
        // Each call makes a new client and repoints the member, so a test that calls this in a
        // loop always checks the latest client.
        client = &addClient(5);
        TestDeviceWorker& worker =
            keep(new TestDeviceWorker(open<LibQorvan::Oscilloscope>(serialNumber, QV_DEVICETYPE_OSCILLOSCOPE)));
        // The client's loop is not running yet. A test can queue events and failures first and so
        // decide what the first wake-up finds.
        worker.attachClient(client);
        return worker;
    }

    static uint32_t createSession(AbstractWorker& worker)
    {
        // The session id is the first four bytes of the reply to 0x107. They are copied out
        // because the payload is plain bytes with no promise of alignment.
        const std::unique_ptr<Message> response = worker.handleRequest(*request(0x107));
        uint32_t id = 0;
        std::memcpy(&id, response->payload(), sizeof id);
        return id;
    }

    // The 0x300 events the client received, as payloads.
    std::vector<std::vector<uint8_t>> deviceEvents() const
    {
        std::vector<std::vector<uint8_t>> events;
        for (const SentMessage& sent : client->sent()) {
            // The envelope is checked for everything the client was sent, so a stray message of
            // another kind fails the calling test even if its payload would have matched.
            EXPECT_EQ(DeviceWorker::commandDeviceEvent, sent.command);
            EXPECT_EQ(MessageKind::Event, sent.kind);
            EXPECT_EQ(0u, sent.id);
            EXPECT_EQ(1u, sent.channel);
            events.push_back(sent.payload);
        }
        return events;
    }

    FakeClient* client = nullptr;
};

TEST_F(DeviceWorkerTest, QueuedEventsReachTheClientInTheLibrarysOrder)
{
    attachedScope();
    // Queued before any loop waits: the event stays signalled until served.
    simulate("event 20001 1 9 1");
    simulate("event 20001 1 10 2");
    simulate("event 20001 1 11 3");
    client->startLoop();
    ASSERT_TRUE(client->waitForSent(3));
    // Raised only after the first three have arrived, so this one reaches a loop that is already
    // running instead of being found in the queue at its start.
    simulate("event 20001 1 12 4");
    ASSERT_TRUE(client->waitForSent(4));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{eventPayload(9, 1), eventPayload(10, 2), eventPayload(11, 3),
                                                 eventPayload(12, 4)}),
              deviceEvents());
}

// More events than one wake-up serves: the rest come on the next, in order,
// without a further signal of the library.
TEST_F(DeviceWorkerTest, EventsBeyondOneBatchAreServedOnTheNextWakeUp)
{
    attachedScope();
    std::vector<std::vector<uint8_t>> expected;
    // One event more than three full batches needs at least four wake-ups: with a batch of 16 that
    // would be 49 events, served as 16, 16, 16 and 1. The values count upwards, so a lost, doubled
    // or swapped event shows in the comparison.
    for (uint32_t value = 0; value < 3 * DeviceWorker::maxEventsPerWakeUp + 1; ++value) {
        simulate("event 20001 1 9 " + std::to_string(value));
        expected.push_back(eventPayload(9, value));
    }
    client->startLoop();
    ASSERT_TRUE(client->waitForSent(expected.size()));
    EXPECT_EQ(expected, deviceEvents());
}

// An instrument whose events never run dry: each wake-up still ends after a
// batch, so that the loop can be stopped, and a detached worker's session
// can be taken over (which stops its own loop under the registry's mutex).
TEST_F(DeviceWorkerTest, EventsThatNeverRunDryStillLetTheLoopStop)
{
    TestDeviceWorker& worker = attachedScope();
    const uint32_t id = createSession(worker);
    // From here on a drain that ran until the queue was empty would never return, and stopLoop
    // below would wait for it for good.
    LibraryProbe::setEndlessEvents(true);
    simulate("event 20001 1 9 0");
    client->startLoop();
    ASSERT_TRUE(client->waitForSent(3 * DeviceWorker::maxEventsPerWakeUp));
    client->stopLoop();

    worker.detachClient();
    // Sampled when the client's loop has stopped and the client is detached, so the reads counted
    // from here on come from the worker's own loop.
    const int before = LibraryProbe::objGetEventCount();
    // The deadline only keeps the wait finite. What the test is after is the takeover below, made
    // while the worker's own loop is busy with events.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LibraryProbe::objGetEventCount() < before + 3 * DeviceWorker::maxEventsPerWakeUp &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FakeClient& next = addClient(6);
    EXPECT_EQ(&worker, openSession(id, &next));
    // The setting belongs to the probe and not to this worker, so it is put back before the test
    // ends.
    LibraryProbe::setEndlessEvents(false);
}

TEST_F(DeviceWorkerTest, RemovalWithAClientReleasesTheSessionAndEndsTheConnection)
{
    TestDeviceWorker& worker = attachedScope();
    const uint32_t id = createSession(worker);
    client->startLoop();
    simulate("unplug 20001");
    ASSERT_TRUE(client->waitForDisconnects(1));
    // The loop's thread writes this line, and the test does not rely on its order relative to the
    // disconnect, so it waits for both.
    EXPECT_TRUE(log().waitForLine(3, "Client #5: device removed"));
    // Once the loop has stopped, nothing on its thread changes the worker or the client while they
    // are compared.
    client->stopLoop();
    // The wait above is content with one or more disconnects; this check rules out a second.
    EXPECT_EQ(1, client->disconnects());
    EXPECT_EQ(0u, worker.sessionId());
    // The worker has given up its session, so even the client that held it cannot open the id
    // again.
    EXPECT_EQ("Unknown session id", errorText<std::runtime_error>([&] { openSession(id, client); }));
    EXPECT_TRUE(worker.isRemoved());
}

TEST_F(DeviceWorkerTest, RemovalWhileDetachedOnlyLogsAndKeepsTheSession)
{
    TestDeviceWorker& worker = attachedScope();
    const uint32_t id = createSession(worker);
    worker.detachClient();
    EXPECT_FALSE(worker.isRemoved());
    // Served on the worker's own loop; the event goes nowhere.
    simulate("event 20001 1 9 1");
    simulate("unplug 20001");
    // The log names the session here, as there is no client to name. The line also tells the test
    // that the removal has been served, which the checks below depend on.
    ASSERT_TRUE(log().waitForLine(3, "Session #" + hex8(id) + ": device removed"));

    FakeClient& next = addClient(6);
    // Unlike a removal with a client attached, this one leaves the session open to a takeover. The
    // next client gets the same worker under the same id and can learn of the removal from
    // isRemoved.
    EXPECT_EQ(&worker, openSession(id, &next));
    EXPECT_TRUE(worker.isRemoved());
    EXPECT_EQ(id, worker.sessionId());
    EXPECT_EQ(0, client->disconnects());
    EXPECT_TRUE(client->sent().empty());
    EXPECT_TRUE(next.sent().empty());
}

// The removal raised during a drain ends it at once: the event behind it
// stays unread.
TEST_F(DeviceWorkerTest, ObjectGoneDuringTheDrainIsTheRemoval)
{
    // Both cases queue an event 9 that would be sent if the drain went on. In the first the read
    // itself fails with -11; in the second event 13 comes out ahead of it. An empty list of sent
    // messages therefore shows that the drain stopped.
    const struct {
        uint32_t serialNumber;
        std::vector<std::string> commands;
    } cases[] = {
        {20001, {"fail ObjGetEvent -11", "event 20001 1 9 0"}},
        {1001, {"event 1001 1 13 0", "event 1001 1 9 0"}}, // raised by the subclass's handler
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands.front());
        TestDeviceWorker& worker = attachedScope(c.serialNumber);
        createSession(worker);
        for (const std::string& command : c.commands)
            simulate(command);
        // Both passes use a client numbered 5 and expect the same line. Without clearing, the
        // second pass would be satisfied by the line of the first.
        log().clear();
        client->startLoop();
        ASSERT_TRUE(client->waitForDisconnects(1));
        client->stopLoop();
        EXPECT_EQ(0u, worker.sessionId());
        EXPECT_TRUE(log().waitForLine(3, "Client #5: device removed"));
        EXPECT_TRUE(client->sent().empty());
    }
}

TEST_F(DeviceWorkerTest, AnyOtherDrainFailureIsLoggedAndLaterSignalsAreServed)
{
    attachedScope();
    // The failure hits the first read, before event 9 is taken from the queue. That event is
    // therefore not lost: it arrives later, ahead of event 10.
    simulate("fail ObjGetEvent -3");
    simulate("event 20001 1 9 1");
    client->startLoop();
    ASSERT_TRUE(log().waitForLine(1, "Device events: Invalid handle"));
    simulate("event 20001 1 10 2");
    ASSERT_TRUE(client->waitForSent(2));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{eventPayload(9, 1), eventPayload(10, 2)}), deviceEvents());
    // This sets an ordinary failure apart from a removal: the connection stays up and the loop
    // goes on serving.
    EXPECT_EQ(0, client->disconnects());
}

TEST_F(DeviceWorkerTest, AFailedConstructionClosesTheDevice)
{
    // A constructor that throws never gets its own destructor run, so the device must be closed by
    // what was already built. A handle left open would show in LstDevCanOpen below.
    simulate("fail ObjSetEventEvent -3");
    EXPECT_EQ("Invalid handle", errorText<LibQorvan::InvalidHandleException>([] {
                  OscilloscopeWorker worker(open<LibQorvan::Oscilloscope>(20001, QV_DEVICETYPE_OSCILLOSCOPE), 1e9);
              }));
    EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 20001, QV_DEVICETYPE_OSCILLOSCOPE));
}

// Attaches the scope but starts no client loop, so each request runs to its end inside
// handleRequest and the probe can be read straight afterwards.
class ObjectIOTest : public DeviceWorkerTest {
protected:
    void SetUp() override
    {
        DeviceWorkerTest::SetUp();
        worker = &attachedScope();
    }

    // A 0x301 request: I/O id, input bytes, capacity.
    std::unique_ptr<Message> objectIO(uint32_t id, const std::string& input, uint32_t capacity)
    {
        // The input travels as a 32-bit length and its bytes. Id 79 with no input and capacity 4
        // is thus the three words 79, 0 and 4.
        DataPacker payload;
        payload.putUInt32(id);
        payload.putString(input);
        payload.putUInt32(capacity);
        return worker->handleRequest(*request(DeviceWorker::commandObjectIO, payload));
    }

    static std::vector<uint8_t> payloadOf(const Message& message)
    {
        return std::vector<uint8_t>(message.payload(), message.payload() + message.payloadSize());
    }

    TestDeviceWorker* worker = nullptr;
};

TEST_F(ObjectIOTest, ASuccessfulCallAnswersTheOutputUpToTheCapacity)
{
    // The simulator derives this value from the serial number: 20001 is 0x4E21, which gives
    // 0x5A5A147B.
    const uint32_t property79 = 20001 ^ 0x5A5A5A5A;
    Wire verifyData;
    // The cast keeps the low byte of each sum, so the bytes run from 0x21 to 0x2A.
    for (uint32_t i = 0; i < 10; ++i)
        verifyData.u8(static_cast<uint8_t>(20001 + i));
    // A reply is a 32-bit length and that many bytes. A capacity of 100 still answers the 4 bytes
    // the property has, while a capacity of 10 cuts the longer property 77 to ten. A capacity of 0
    // leaves just the zero length.
    const struct {
        uint32_t id;
        std::string input;
        uint32_t capacity;
        std::vector<uint8_t> payload;
    } cases[] = {
        {79, "", 4, Wire().u32(4).u32(property79).bytes()},
        {79, "abc", 100, Wire().u32(4).u32(property79).bytes()},
        {77, "", 10, Wire().u32(10).append(verifyData).bytes()},
        {79, "", 0, Wire().u32(0).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " with capacity " + std::to_string(c.capacity));
        const std::unique_ptr<Message> response = objectIO(c.id, c.input, c.capacity);
        EXPECT_EQ(DeviceWorker::commandObjectIO, response->command());
        EXPECT_EQ(MessageKind::Response, response->kind());
        EXPECT_EQ(0u, response->status());
        EXPECT_EQ(c.payload, payloadOf(*response));

        const auto call = LibraryProbe::lastObjIO();
        ASSERT_TRUE(call.has_value());
        EXPECT_EQ(c.id, call->id);
        // The library must see absent buffers as absent: no input pointer for an empty input, and
        // neither an output nor a length pointer for a capacity of 0.
        EXPECT_EQ(!c.input.empty(), call->input);
        EXPECT_EQ(c.input.size(), call->inputSize);
        EXPECT_EQ(c.capacity != 0, call->output);
        EXPECT_EQ(c.capacity != 0, call->length);
        EXPECT_EQ(c.capacity, call->capacity);
    }
}

TEST_F(ObjectIOTest, AFailedCallAnswersTheStatusOfTheLibrarysError)
{
    // The first two cases fail by the simulated library's own rules, the other two by an injected
    // status. Each comes back as a reply with a status and no payload, whereas a malformed or
    // refused request throws out of handleRequest.
    const struct {
        const char* failure; // a simulator command, or none
        uint32_t id;
        uint32_t capacity;
        uint16_t status;
    } cases[] = {
        {nullptr, 73, 1, 6},  // an oscilloscope has no property 73: not supported
        {nullptr, 79, 2, 7},  // too small for the value: invalid value
        {"fail ObjIO -28", 79, 4, 4},
        {"fail ObjIO -1", 79, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " with capacity " + std::to_string(c.capacity));
        if (c.failure != nullptr)
            simulate(c.failure);
        const std::unique_ptr<Message> response = objectIO(c.id, "", c.capacity);
        EXPECT_EQ(DeviceWorker::commandObjectIO, response->command());
        EXPECT_EQ(c.status, response->status());
        EXPECT_EQ(0u, response->payloadSize());
    }
}

TEST_F(ObjectIOTest, AShortPayloadIsOutOfRange)
{
    // Each entry ends inside or just before a field. The third announces five input bytes and
    // holds two; the last holds two of the capacity's four bytes.
    const std::vector<std::vector<uint8_t>> payloads = {
        {},
        Wire().u32(79).bytes(),
        Wire().u32(79).u32(5).u8(1).u8(2).bytes(), // ends inside the input
        Wire().u32(79).u32(0).bytes(),             // no capacity
        Wire().u32(79).u32(0).u8(4).u8(0).bytes(),
    };
    for (const auto& bytes : payloads) {
        // Built by hand, because the objectIO helper can only make complete payloads.
        const std::unique_ptr<Message> req(
            Message::createRequest(DeviceWorker::commandObjectIO, static_cast<uint32_t>(bytes.size()), bytes.data()));
        EXPECT_EQ("DataUnpacker: Out of range",
                  errorText<std::out_of_range>([&] { worker->handleRequest(*req); }))
            << bytes.size() << " bytes";
    }
    // The whole request is unpacked before the library is called, so a cut payload has no effect
    // on the instrument.
    EXPECT_EQ(0, LibraryProbe::objIOCount(79));
}

TEST_F(ObjectIOTest, BytesAfterTheCapacityAreIgnored)
{
    // Sixteen bytes, of which the request needs twelve. The last word must be taken neither for
    // the capacity nor for input.
    const std::vector<uint8_t> bytes = Wire().u32(79).u32(0).u32(4).u32(0xDEADBEEF).bytes();
    const std::unique_ptr<Message> req(
        Message::createRequest(DeviceWorker::commandObjectIO, static_cast<uint32_t>(bytes.size()), bytes.data()));
    const std::unique_ptr<Message> response = worker->handleRequest(*req);
    EXPECT_EQ(Wire().u32(4).u32(20001 ^ 0x5A5A5A5A).bytes(), payloadOf(*response));
}

// The trace-log callback's value is a code address: no peer may set it.
TEST_F(ObjectIOTest, TheTraceLogCallbackIsRefusedBeforeTheLibrary)
{
    // Declared outside the try block so that the status is still at hand for the checks after it.
    // The assignment in the handler copies only the base part, which is what status() is asked of.
    LibQorvan::Exception refused("", 0);
    try {
        // Eight bytes, the size of a pointer on a 64-bit platform, so the request is well formed
        // and is refused for its id alone.
        objectIO(DeviceWorker::traceLogCallbackId, std::string(8, '\x01'), 0);
        // FAIL leaves the test at once, so the checks at the end run only after the expected
        // exception.
        FAIL() << "id 24 passed";
    } catch (const LibQorvan::InvalidValueException& error) {
        refused = error;
    }
    EXPECT_EQ(7, statusToErrorCode(refused.status()));
    EXPECT_EQ(0, LibraryProbe::objIOCount(DeviceWorker::traceLogCallbackId));
}

TEST_F(ObjectIOTest, TheCapacityIsLimitedToWhatAReplyCanCarry)
{
    // The reply's own length field takes four bytes, so the library is offered at most
    // maxPayloadSize - 4. Adding those four to the requested capacity in 32 bits would wrap round
    // to 3.
    const std::unique_ptr<Message> response = objectIO(79, "", 0xFFFFFFFF);
    EXPECT_EQ(Wire().u32(4).u32(20001 ^ 0x5A5A5A5A).bytes(), payloadOf(*response));
    ASSERT_TRUE(LibraryProbe::lastObjIO().has_value());
    EXPECT_EQ(Message::maxPayloadSize - 4, LibraryProbe::lastObjIO()->capacity);
}

// Property 80 makes a handle of the library's for the peer's number; the
// reply carries the number and the handle is closed, not left open for good.
TEST_F(ObjectIOTest, TheHandleOfAContainedOscilloscopeIsClosedOnceAnswered)
{
    const QvHandle members[] = {LstOpenDevice(QV_IDKIND_SERIAL, 1001, QV_DEVICETYPE_OSCILLOSCOPE),
                                LstOpenDevice(QV_IDKIND_SERIAL, 1002, QV_DEVICETYPE_OSCILLOSCOPE)};
    ASSERT_NE(0u, LstCreateCombinedDevice(members, 2));
    const uint32_t member = 1002;
    // The input is the member's serial number as four raw bytes in the host's order.
    const std::unique_ptr<Message> response =
        objectIO(DeviceWorker::containedOscilloscopeId, std::string(reinterpret_cast<const char*>(&member), 4), 4);
    ASSERT_EQ(0u, response->status());
    const std::vector<uint8_t> payload = payloadOf(*response);
    ASSERT_EQ(8u, payload.size());
    uint32_t length = 0;
    QvHandle answered = 0;
    std::memcpy(&length, payload.data(), 4);
    std::memcpy(&answered, payload.data() + 4, 4);
    EXPECT_EQ(4u, length);
    EXPECT_NE(0u, answered);
    // Called for the status it leaves behind, not for its result: on a closed handle the library
    // reports an invalid handle, which the next check reads.
    ObjIsRemoved(answered);
    EXPECT_EQ(LibQorvan::InvalidHandleException().status(), LibGetLastStatus())
        << "the handle " << answered << " is still open";
    // Only the handle made for the reply may be closed. Those the test opened itself must still
    // answer.
    for (const QvHandle handle : members)
        EXPECT_FALSE(ObjIsRemoved(handle));
}

TEST(RawDataTypeTest, FlagsMapToSampleTypesAndSizes)
{
    const struct {
        uint32_t flag;
        int dataType;
        uint64_t size;
    } known[] = {
        {1, DataTypeInt8, 1},    {2, DataTypeInt16, 2},   {4, DataTypeInt32, 4},   {8, DataTypeInt64, 8},
        {16, DataTypeUInt8, 1},  {32, DataTypeUInt16, 2}, {64, DataTypeUInt32, 4}, {128, DataTypeUInt64, 8},
        {256, DataTypeFloat, 4}, {512, DataTypeDouble, 8},
    };
    for (const auto& k : known) {
        EXPECT_EQ(k.dataType, DeviceWorker::dataTypeFromRawType(k.flag)) << k.flag;
        EXPECT_EQ(k.size, DeviceWorker::rawDataTypeSize(k.flag)) << k.flag;
    }
    // No bit, two bits at once, the bit after the last known one, and all bits. The type lookup
    // answers 0 for these while the size lookup throws, so a caller has to handle the two
    // differently.
    for (const uint32_t flag : {0u, 3u, 1024u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0, DeviceWorker::dataTypeFromRawType(flag)) << flag;
        EXPECT_EQ("data type with unknown size",
                  errorText<std::runtime_error>([flag] { DeviceWorker::rawDataTypeSize(flag); }))
            << flag;
    }
}

} // namespace
