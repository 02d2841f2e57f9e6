// The device list: the 0x207 reply and the events 0x205, 0x206 and 0x208 that
// hot-plugging and holding instruments in the simulated library cause.
#include "tests/system/Requests.h"
#include "tests/system/ServerTest.h"
#include "tests/system/SimulatedInstruments.h"
#include "tests/system/SyscallTrace.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stop_token>
#include <optional>
#include <thread>
#include <vector>

using namespace systest;

namespace {

Bytes listReply(const std::vector<ListedInstrument>& instruments)
{
    ByteBuilder reply;
    for (const ListedInstrument& instrument : instruments)
        reply.blob(deviceListEntry(instrument));
    return reply.bytes();
}

std::vector<ListedInstrument> servedInstruments()
{
    std::vector<ListedInstrument> result;
    for (uint32_t serial : servedAtStart())
        result.push_back(simulatedInstrument(serial));
    return result;
}

Bytes canOpenPayload(uint32_t serial, uint32_t types, uint8_t canOpen)
{
    return ByteBuilder().u32(serial).u32(types).u8(canOpen);
}

void expectEvent(ProtocolClient& client, uint32_t command, const Bytes& payload)
{
    const WireMessage event = client.next();
    SCOPED_TRACE(event.describe());
    EXPECT_EQ(event.command, command);
    EXPECT_EQ(event.flags, 0xC0);
    EXPECT_EQ(event.status, 0);
    EXPECT_EQ(event.id, 0u);
    EXPECT_EQ(event.payload, payload);
}

// The 0x207 reply, which must come before any event.
Bytes deviceList(ProtocolClient& client)
{
    const WireMessage reply = client.request(0x207);
    EXPECT_EQ(reply.command, 0x207u);
    EXPECT_EQ(reply.status, 0);
    return reply.payload;
}

// A client without a device list must get nothing: its next message is the
// answer to this request.
void expectNothingQueued(ProtocolClient& client)
{
    EXPECT_EQ(client.request(0x001).text(), "ZOLMA");
}

class DeviceList : public ServerTest {
protected:
    // Starts the server with these combine groups; a client watching the
    // device list.
    ProtocolClient watchWithGroups(const std::string& groups)
    {
        ServerSetup setup;
        setup.serverSettings = "  combine = ( " + groups + " );";
        startServer(setup);
        ProtocolClient watcher = connect();
        watcher.request(0x101);
        return watcher;
    }

    // Clients that connect and leave again, one after the other; each is gone
    // before the next comes.
    void passClients(int count)
    {
        size_t seen = 0;
        for (int i = 0; i < count; ++i) {
            NumberedClient passing = connectNumbered();
            passing.client.close();
            // Client numbers come back: each end is looked for behind the last.
            seen = expectLog("Client #" + std::to_string(passing.number) + " disconnected", "info", seen) + 1;
        }
    }
};

} // namespace

TEST_F(DeviceList, ListsTheServedInstrumentsInLibraryOrder)
{
    startServer();
    ProtocolClient client = connect();
    client.request(0x101);
    expectLog("Client #1 opened device list");
    EXPECT_EQ(deviceList(client), listReply(servedInstruments()));
    // The request's payload is ignored; the list is the same when asked again.
    EXPECT_EQ(client.request(0x207, {1, 2, 3, 4}).payload, listReply(servedInstruments()));
}

TEST_F(DeviceList, CombinedInstrument)
{
    ServerSetup setup;
    setup.serverSettings = "  combine = ( [ 1001, 1002 ] );";
    startServer(setup);
    ProtocolClient client = connect();
    client.request(0x101);

    // The members stay listed but cannot be opened any more; the combined
    // instrument comes last, with both members in its contained block.
    std::vector<ListedInstrument> expected = servedInstruments();
    for (ListedInstrument& instrument : expected) {
        if (instrument.serial == 1001 || instrument.serial == 1002)
            instrument.canOpen = 0;
    }
    ListedInstrument combined;
    combined.serial = 30001;
    combined.product = 2;
    combined.prefix = "Qorvan QC"; // "Qorvan QC-4" / "QC-4" / "QC": four channels
    combined.shortest = "QC";
    combined.suffix = "-4";
    combined.driver = kDriver;
    combined.recommendedDriver = kRecommended;
    combined.types = 1;
    combined.methods = 1;
    combined.canOpen = 1;
    ByteBuilder block;
    block.u32(2);
    for (uint32_t member : {1001u, 1002u}) {
        block.blob(ByteBuilder()
                       .u32(member)
                       .u32(32)
                       .u32(kVendor)
                       .str("Qorvan QS2C-100")
                       .str("QS2C-100")
                       .str("QS2C")
                       .u64(kDriver)
                       .u64(0x000100040000000C)
                       .u32(kCalibrationDate)
                       .u16(2));
    }
    combined.contained = ByteBuilder().blob(block);
    expected.push_back(combined);
    EXPECT_EQ(deviceList(client), listReply(expected));
}

TEST_F(DeviceList, HotPlugEventsReachDeviceListClientsOnly)
{
    startServer();
    // Lower client numbers than the watchers, so that an event wrongly sent
    // to them would go out first.
    ProtocolClient idle = connect();
    ProtocolClient generator = connect();
    ProtocolClient watcher = connect();
    ProtocolClient second = connect();
    watcher.request(0x101);
    second.request(0x101);
    EXPECT_EQ(deviceList(watcher), listReply(servedInstruments()));

    // Opening an instrument takes it: can-open changed, 9 bytes.
    EXPECT_EQ(generator.request(0x103, openPayload(20003)).status, 0);
    for (ProtocolClient* client : {&watcher, &second})
        expectEvent(*client, 0x208, canOpenPayload(20003, 2, 0));

    // An unserved instrument is dropped without a word; the served one that
    // follows is the first event.
    simulator("plug 20011");
    simulator("plug 20010");
    ListedInstrument added = simulatedInstrument(20010);
    for (ProtocolClient* client : {&watcher, &second})
        expectEvent(*client, 0x205, deviceListEntry(added));
    expectLog("Device added: Qorvan QI2C-1 (20010)");

    // The event's payload is the entry as the list now has it.
    std::vector<ListedInstrument> now = servedInstruments();
    now[2].canOpen = 0; // 20003 is open
    now.push_back(added);
    EXPECT_EQ(deviceList(watcher), listReply(now));

    simulator("unplug 20010");
    for (ProtocolClient* client : {&watcher, &second})
        expectEvent(*client, 0x206, ByteBuilder().u32(20010));
    expectLog("Device removed: 20010");

    // Another program holds and releases the oscilloscope of 20001.
    simulator("hold 20001 1");
    for (ProtocolClient* client : {&watcher, &second})
        expectEvent(*client, 0x208, canOpenPayload(20001, 1, 0));
    simulator("release 20001 1");
    for (ProtocolClient* client : {&watcher, &second})
        expectEvent(*client, 0x208, canOpenPayload(20001, 1, 1));

    // Closing the generator gives it back.
    EXPECT_EQ(generator.request(0x100).status, 0);
    for (ProtocolClient* client : {&watcher, &second})
        expectEvent(*client, 0x208, canOpenPayload(20003, 2, 1));

    expectNothingQueued(idle);
    expectNothingQueued(generator);
    for (const LogLine& line : server().log()) {
        EXPECT_EQ(line.text.find("20011"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("QZ-1"), std::string::npos) << line.text;
    }
}

TEST_F(DeviceList, ClosedListGetsNoMoreEvents)
{
    startServer();
    ProtocolClient watcher = connect();
    ProtocolClient other = connect();
    watcher.request(0x101);
    other.request(0x101);
    EXPECT_EQ(watcher.request(0x100).status, 0);

    simulator("plug 20010");
    expectEvent(other, 0x205, deviceListEntry(simulatedInstrument(20010)));
    expectNothingQueued(watcher);

    // Opened again, the list follows the changes again.
    watcher.request(0x101);
    simulator("unplug 20010");
    expectEvent(watcher, 0x206, ByteBuilder().u32(20010));
    expectEvent(other, 0x206, ByteBuilder().u32(20010));
}

TEST_F(DeviceList, ReattachedListFollowsTheChangesAgain)
{
    startServer();
    ProtocolClient owner = connect();
    owner.request(0x101);
    const WireMessage created = owner.request(0x107);
    ASSERT_EQ(created.payload.size(), 4u);
    const uint32_t session = WireReader(created.payload).u32();
    owner.request(0x100);

    // Detached, the list sends nothing; attached to another connection, it
    // serves that one.
    simulator("plug 20010");
    expectLog("Device added: Qorvan QI2C-1 (20010)");
    ProtocolClient taker = connect();
    EXPECT_EQ(taker.request(0x106, ByteBuilder().u32(session)).payload, ByteBuilder().u32(1).bytes());
    simulator("unplug 20010");
    expectEvent(taker, 0x206, ByteBuilder().u32(20010));
    EXPECT_EQ(deviceList(taker), listReply(servedInstruments()));
    expectNothingQueued(owner);
}

TEST_F(DeviceList, GroupIsCombinedAgainWhenItsMemberReturns)
{
    ProtocolClient watcher = watchWithGroups("[ 1001, 1002 ]");

    // Unplugging a member takes the combined instrument with it; when the
    // member comes back, the group is combined into a new instrument.
    simulator("unplug 1001");
    simulator("plug 1001");
    std::vector<WireMessage> events;
    const auto has = [&](uint32_t command, uint32_t serial) {
        for (const WireMessage& event : events) {
            if (event.command == command && event.payload.size() >= 4 && WireReader(event.payload).u32() == serial)
                return true;
        }
        return false;
    };
    while (!has(0x205, 30002))
        events.push_back(watcher.next());
    EXPECT_TRUE(has(0x206, 1001));
    EXPECT_TRUE(has(0x206, 30001));
    EXPECT_TRUE(has(0x205, 1001));
    for (const WireMessage& event : events) {
        EXPECT_EQ(event.kind(), Event) << event.describe();
        EXPECT_TRUE(event.command == 0x205 || event.command == 0x206 || event.command == 0x208) << event.describe();
    }

    // The list: 1002 still in its place, 1001 and the new combination behind.
    const Bytes list = deviceList(watcher);
    WireReader reader(list);
    std::vector<uint32_t> serials;
    Bytes combined;
    while (!reader.atEnd()) {
        const Bytes entry = reader.blob();
        serials.push_back(WireReader(entry).u32());
        combined = entry;
    }
    EXPECT_EQ(serials, (std::vector<uint32_t>{20001, 20002, 20003, 20004, 1002, 24584, 1001, 30002}));
    ASSERT_GE(combined.size(), 8u);
    EXPECT_EQ(WireReader(combined).bytes(8), ByteBuilder().u32(30002).u32(2).bytes()) << "a combined instrument";
}

// The events that come before the instrument's 0x205.
std::vector<WireMessage> eventsBeforeAdded(ProtocolClient& watcher, uint32_t serial)
{
    std::vector<WireMessage> before;
    for (;;) {
        WireMessage event = watcher.next();
        if (event.command == 0x205 && event.payload.size() >= 4 && WireReader(event.payload).u32() == serial)
            return before;
        before.push_back(std::move(event));
    }
}

// A group whose members open but never combine (two products) is tried once;
// clients that leave do not make its members flicker for the watchers, and
// an instrument that arrives brings it back.
TEST_F(DeviceList, AGroupThatCannotCombineWaitsForTheListToChange)
{
    ProtocolClient watcher = watchWithGroups("[ 20001, 20002 ]");
    expectLog("Combining 20001, 20002 failed!", "error");
    passClients(5);
    EXPECT_EQ(server().count("error", "Combining 20001, 20002 failed!"), 1u) << "tried again after a disconnect";
    simulator("plug 20010");
    for (const WireMessage& event : eventsBeforeAdded(watcher, 20010))
        ADD_FAILURE() << "an event before the instrument came: " << event.describe();
    // The instrument list has changed: the group is tried once more.
    EXPECT_TRUE(eventually([&] { return server().count("error", "Combining 20001, 20002 failed!") == 2; }));
}

// 24584 can be opened, the library says, but opens only with its key: such a
// group waits for the list to change like one that cannot combine. Nothing is
// logged for it; the watchers see each attempt as 20001 taken and given back.
TEST_F(DeviceList, AGroupWithAMemberThatDoesNotOpenWaitsForTheListToChange)
{
    ProtocolClient watcher = watchWithGroups("[ 20001, 24584 ]");
    passClients(5);
    simulator("plug 20010");
    for (const WireMessage& event : eventsBeforeAdded(watcher, 20010))
        ADD_FAILURE() << "an event before the instrument came: " << event.describe();
    // Tried once more, and only once. Each event tells whether 20001 can be
    // opened when the server looks, which may be after it was given back;
    // the second of one attempt is merged into the first while that waits.
    const auto isFreeAgain = [](const WireMessage& event) {
        return event.command == 0x208 && event.payload == canOpenPayload(20001, 1, 1);
    };
    for (WireMessage event = watcher.next(); !isFreeAgain(event); event = watcher.next()) {
        EXPECT_EQ(event.command, 0x208u) << event.describe();
        EXPECT_EQ(WireReader(event.payload).bytes(8), ByteBuilder().u32(20001).u32(1).bytes()) << event.describe();
    }
    passClients(1);
    std::vector<WireMessage> before;
    const WireMessage list = watcher.awaitResponse(watcher.sendRequest(0x207), &before);
    EXPECT_LE(before.size(), 1u) << "tried again";
    for (const WireMessage& event : before)
        EXPECT_TRUE(isFreeAgain(event)) << event.describe();
    std::vector<ListedInstrument> now = servedInstruments();
    now.push_back(simulatedInstrument(20010));
    EXPECT_EQ(list.payload, listReply(now));
}

// A member in use may be free by the next disconnect: that group is tried
// again then, once the leaving client's worker has closed it, without waiting
// for the list to change.
TEST_F(DeviceList, AGroupWithAMemberInUseIsTriedAtTheNextDisconnect)
{
    ProtocolClient watcher = watchWithGroups("[ 1001, 1002 ]");
    // The combination goes with its member; the other member is taken before
    // the first comes back.
    simulator("unplug 1001");
    ProtocolClient holder = connect();
    EXPECT_EQ(holder.request(0x102, openPayload(1002)).status, 0);
    simulator("plug 1001");
    eventsBeforeAdded(watcher, 1001);
    holder.close();
    for (const WireMessage& event : eventsBeforeAdded(watcher, 30002))
        EXPECT_EQ(event.command, 0x208u) << event.describe();
}

// A member taken by another program between the server's question and its
// open is in use, not unopenable: the group is tried at the next disconnect.
TEST_F(DeviceList, AMemberTakenBeforeItsOpenIsTriedAtTheNextDisconnect)
{
    ProtocolClient watcher = watchWithGroups("[ 1001, 1002 ]");
    simulator("unplug 1001");
    simulator("holdatopen 1002 1");
    simulator("plug 1001");
    // 1002 taken as the server opens it: the attempt has failed. Its change
    // may come ahead of the addition, merged into one that waited there.
    // Only the change that says it cannot be opened: an earlier one of
    // 1002 (the group's split) says it can.
    const auto taken = [](const WireMessage& event) {
        return event.command == 0x208 && event.payload.size() == 9 && WireReader(event.payload).u32() == 1002
            && event.payload.back() == 0;
    };
    const std::vector<WireMessage> early = eventsBeforeAdded(watcher, 1001);
    if (std::none_of(early.begin(), early.end(), taken)) {
        for (WireMessage event = watcher.next(); !taken(event);)
            event = watcher.next();
    }
    simulator("release 1002 1");
    // The server hears from the library that 1002 is free again at a moment
    // of its own, which may come after the next client has gone: the group
    // comes back at the first disconnect after it, with nothing but changes
    // of the members' state before it.
    bool combined = false;
    for (int pass = 0; pass < 20 && !combined; ++pass) {
        passClients(1);
        while (std::optional<WireMessage> event = watcher.receive(std::chrono::milliseconds(500))) {
            if (event->command == 0x205 && event->payload.size() >= 4 && WireReader(event->payload).u32() == 30002) {
                combined = true;
                break;
            }
            EXPECT_EQ(event->command, 0x208u) << event->describe();
        }
    }
    EXPECT_TRUE(combined) << "the group did not come back at a disconnect";
}

// Watchers that leave while events are under way: the server does not write
// to a connection that has ended, so nothing is logged as an error.
TEST_F(DeviceList, WatchersThatLeaveGetNoEventsWritten)
{
    startServer();
    {
        const std::jthread plugger([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                simulatorAnswer("plug 20010");
                simulatorAnswer("unplug 20010");
            }
        });
        for (int i = 0; i < 40; ++i) {
            ProtocolClient leaving = connect();
            // Events may come before the answer.
            leaving.awaitResponse(leaving.sendRequest(0x101));
            leaving.close();
        }
    }
    // The last client's end is in the log before the count is read.
    const size_t before = server().outputLines().size();
    NumberedClient last = connectNumbered();
    last.client.close();
    expectLog("Client #" + std::to_string(last.number) + " disconnected", "info", before);
    EXPECT_EQ(server().count("error", "write() failed!"), 0u);
}

namespace {

bool isUnreadEventsEnd(const LogLine& line)
{
    return line.level == "warning" && line.text.rfind("Client #", 0) == 0
        && line.text.find(" bytes of device-list events not read") != std::string::npos;
}

} // namespace

// Watchers that never read while an instrument is opened and closed and
// another plugged and unplugged in loops: events are not held back for them,
// so each is ended once what it has not read passes the backlog, told as the
// refusals of its address are. Meanwhile a watcher
// that reads is served on, a new client is answered and the stop comes at
// once.
TEST_F(DeviceList, WatchersThatDoNotReadAreEndedWhileTheServerServesOn)
{
    // Under a sanitizer the server serves a few times slower: fewer watchers
    // and a smaller backlog end them within the deadline all the same. Its
    // loop falls behind the library's plugging then, and most additions it
    // hands out find the instrument gone: the replies alone must fill the
    // sockets' buffers (a few MB), since the events barely add to them.
    constexpr int kSilent = builtWithSanitizer() ? 20 : 30;
    constexpr int kUnreadReplies = builtWithSanitizer() ? 3000 : 10000;
    startServer(withLimits(builtWithSanitizer() ? "deviceEventBacklog=16384" : "deviceEventBacklog=262144"));
    ProtocolClient reader = connect();
    reader.request(0x101);
    std::vector<NumberedClient> silent;
    for (int i = 0; i < kSilent; ++i) {
        // One address may hold only so many connections.
        silent.push_back(connectNumbered("127.0.4." + std::to_string(1 + i / 10), 4096));
        silent.back().client.sendRequest(0x101);
        // Replies left unread fill the socket's buffers, which take a few
        // MB of them, so that the events soon wait in the server.
        for (int k = 0; k < kUnreadReplies; ++k)
            silent.back().client.sendRequest(0x207);
    }
    const auto opened = [](const LogLine& line) { return line.text.find(" opened device list") != std::string::npos; };
    for (size_t i = 0, at = 0; i < kSilent; ++i) {
        const std::optional<size_t> line = server().waitForLog(opened, kDeadline, at);
        ASSERT_TRUE(line) << i << " of " << kSilent << " device lists opened";
        at = *line + 1;
    }

    std::atomic<bool> readerEnded{false};
    // It reads everything, and asks for something now and then, as a client
    // that only listens must within the receive time-out.
    std::jthread reading([&](std::stop_token stop) {
        try {
            for (int turn = 1; !stop.stop_requested(); ++turn) {
                reader.receive(std::chrono::milliseconds(100));
                if (turn % 50 == 0)
                    reader.sendRequest(0x000);
            }
        } catch (const std::exception&) {
            readerEnded = true;
        }
    });
    std::jthread openAndClose([this](std::stop_token stop) {
        try {
            ProtocolClient user = connect();
            while (!stop.stop_requested()) {
                user.request(0x102, openPayload(20001));
                user.request(0x100);
            }
        } catch (const std::exception&) {
            // The server has been stopped.
        }
    });

    // Larger events, and many, as fast as the library plugs.
    std::jthread plugger([this](std::stop_token stop) {
        try {
            while (!stop.stop_requested()) {
                simulatorAnswer("plug 20010");
                simulatorAnswer("unplug 20010");
            }
        } catch (const std::exception&) {
            // The server has been stopped.
        }
    });

    ProtocolClient fresh = connect();
    const std::optional<WireMessage> answer = fresh.awaitResponse(fresh.sendRequest(0x001), kReplyDeadline);
    ASSERT_TRUE(answer) << "a new client was not answered while the events went out";
    EXPECT_EQ(answer->text(), "ZOLMA");

    // Each is ended once its events pass the backlog: once the kernel's
    // buffers of its socket are full, which takes minutes of events under a
    // sanitizer on a small machine. Until then each asks for something now
    // and then, as a connection must within the receive time-out, and reads
    // nothing: its end is looked for in the log. While they are connected
    // their numbers are theirs alone.
    const auto until = std::chrono::steady_clock::now() + (builtWithSanitizer() ? 3 : 1) * kDeadline;
    std::set<std::string> connected;
    for (const NumberedClient& watcher : silent)
        connected.insert("Client #" + std::to_string(watcher.number) + " disconnected");
    std::string endLine;
    const auto ended = [&](const LogLine& line) {
        if (connected.count(line.text) == 0)
            return false;
        endLine = line.text;
        return true;
    };
    for (size_t at = silent.back().line + 1; !connected.empty() && std::chrono::steady_clock::now() < until;) {
        for (NumberedClient& watcher : silent) {
            try {
                watcher.client.sendRequest(0x000);
            } catch (const ConnectionClosed&) {
                // Ended; its line is on its way.
            }
        }
        while (const std::optional<size_t> line = server().waitForLog(ended, std::chrono::seconds(5), at)) {
            connected.erase(endLine);
            at = *line + 1;
        }
    }
    EXPECT_TRUE(connected.empty()) << connected.size() << " silent watchers were not ended";
    // The ends are told as refusals are: the first of each address at once.
    std::set<std::string> addresses;
    for (const LogLine& line : server().log()) {
        if (isUnreadEventsEnd(line) && line.text.find(" (127.0.4.") != std::string::npos)
            addresses.insert(line.text.substr(line.text.find(" (127.0.4."), 12));
    }
    EXPECT_EQ(addresses.size(), size_t(kSilent / 10)) << "a line for each address";

    reading.request_stop();
    reading.join();
    // A test thread under a sanitizer reads too slowly to keep up with the
    // flood: it is ended as any watcher that falls behind is.
    if (!builtWithSanitizer()) {
        EXPECT_FALSE(readerEnded) << "a watcher that reads was ended";
        EXPECT_EQ(reader.awaitResponse(reader.sendRequest(0x001)).text(), "ZOLMA");
    }
    // While the loops still run.
    stopServer();
}

// Many device-list clients of many addresses ended for their backlog at once
// (every event passes a backlog of one byte) are told as refusals are: at
// most one line an address and ten in all within the interval, the rest
// counted together. Each client's own thread ends it: the server's loop,
// which accepts, shuts no client's socket down.
TEST_F(DeviceList, ManyWatchersEndedForTheirBacklogFillNoLogAndTheLoopWaitsForNoSocket)
{
    constexpr int kWatchers = 200;
    startServer(withLimits("deviceEventBacklog=1"));
    std::vector<ProtocolClient> watchers;
    for (int i = 0; i < kWatchers; ++i) {
        watchers.emplace_back(port(), "127.0.5." + std::to_string(1 + i));
        watchers.back().request(0x101);
    }
    SyscallTrace trace(server().pid(), "accept4,shutdown", dir().file("strace.txt"));
    // One accept after the trace began tells the loop's thread.
    ProtocolClient fresh = connect();
    EXPECT_EQ(fresh.request(0x001).text(), "ZOLMA");
    simulatorAnswer("plug 20010");
    for (ProtocolClient& watcher : watchers)
        EXPECT_TRUE(watcher.waitForClose()) << "a watcher was not ended";

    size_t lines = 0;
    for (const LogLine& line : server().log()) {
        lines += line.level == "warning" && (line.text.find(" bytes of device-list events not read") != std::string::npos
                                             || line.text.find("Device-list clients from ") == 0);
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 11u) << "ten lines of addresses and one of the others at most";

    if (!trace.attached())
        GTEST_SKIP() << "strace could not attach to the server";
    const std::vector<std::string> calls = trace.finish();
    const std::set<pid_t> accepting = SyscallTrace::threadsCalling(calls, "accept4");
    const std::set<pid_t> shutting = SyscallTrace::threadsCalling(calls, "shutdown");
    ASSERT_EQ(accepting.size(), 1u) << "the server's loop accepted the fresh client";
    EXPECT_EQ(shutting.count(*accepting.begin()), 0u) << "the server's loop shut a client's socket down";
    EXPECT_GE(shutting.size(), 1u) << "the watchers' own threads shut their sockets down";
}
