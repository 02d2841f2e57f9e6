// Many clients connecting and leaving on several threads while instruments
// come and go: the server stays up, every watcher sees every change in order,
// and every client is cleaned up.
#include "tests/system/ServerTest.h"
#include "tests/system/SimulatedInstruments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace systest;

namespace {

constexpr int kThreads = 5;
constexpr int kClientsPerThread = 10;
constexpr int kWatchers = 4;
constexpr int kPlugCycles = 40;
// Generous: only a server that lets a new client wait for the ended ones
// misses it.
constexpr std::chrono::seconds kNewClientDeadline{10};

// The first failure of any thread; the others are only counted.
class Failures {
public:
    void add(const std::string& what)
    {
        std::lock_guard lock(mutex_);
        if (count_++ == 0)
            first_ = what;
    }
    int count() const { return count_; }
    std::string first() const
    {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    std::atomic<int> count_{0};
    std::string first_;
};

// One short-lived client; its kind of use depends on its index.
void useOneClient(uint16_t port, int index)
{
    ProtocolClient client(port);
    switch (index % 4) {
    case 0: {
        // A device list: its reply may come behind events. An instrument
        // that goes while its entry is built fails the request (status 2).
        client.awaitResponse(client.sendRequest(0x101));
        const WireMessage list = client.awaitResponse(client.sendRequest(0x207));
        if (!(list.status == 0 && !list.payload.empty()) && !(list.status == 2 && list.payload.empty()))
            throw std::runtime_error("bad device list reply: " + list.describe());
        break;
    }
    case 1:
        if (client.request(0x001).text() != "ZOLMA" || client.request(0x105).status != 0)
            throw std::runtime_error("bad reply to 0x001 or 0x105");
        break;
    case 2:
        // Leaves in the middle of a message.
        client.send(header(0x001, 0x40, 0, 7, 64));
        client.send(Bytes(20, 0x55));
        break;
    default:
        // Leaves without reading the replies it asked for.
        client.sendRequest(0x105);
        client.sendRequest(0x101);
        client.sendRequest(0x207);
        break;
    }
}

size_t countEnding(const std::vector<LogLine>& log, const std::string& tail, const std::string& middle = "")
{
    size_t count = 0;
    for (const LogLine& line : log) {
        const std::string& text = line.text;
        if (text.rfind("Client #", 0) == 0 && text.size() >= tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
            (middle.empty() || text.find(middle) != std::string::npos))
            ++count;
    }
    return count;
}

class ManyClients : public ServerTest {};

} // namespace

TEST_F(ManyClients, ConnectAndLeaveWhileInstrumentsComeAndGo)
{
    startServer();
    // The short-lived clients are to have lower numbers than the watchers,
    // so that a dying client comes before them when an event is sent out.
    std::vector<ProtocolClient> placeholders;
    for (int i = 0; i < kThreads; ++i)
        placeholders.emplace_back(port());
    std::vector<ProtocolClient> watchers;
    for (int i = 0; i < kWatchers; ++i) {
        watchers.emplace_back(port());
        watchers.back().request(0x101);
    }
    placeholders.clear();
    EXPECT_TRUE(eventually([&] { return countEnding(server().log(), " disconnected") == kThreads; }));

    // An instrument that goes again before the server has looked at its
    // arrival gives no 0x205, so each change waits for the first watcher to
    // see it before the next one is made.
    const Bytes added = deviceListEntry(simulatedInstrument(20010));
    const Bytes removed = ByteBuilder().u32(20010);
    Failures failures;
    std::thread plugger([&] {
        try {
            SimulatorControl control(simulatorPort());
            for (int cycle = 0; cycle < kPlugCycles; ++cycle) {
                for (const auto& [command, event, payload] :
                     {std::tuple{"plug 20010", 0x205u, added}, std::tuple{"unplug 20010", 0x206u, removed}}) {
                    const std::string answer = control.command(command);
                    if (answer != "OK")
                        failures.add(std::string(command) + ": " + answer);
                    const WireMessage seen = watchers.front().next();
                    if (seen.command != event || seen.payload != payload)
                        failures.add(std::string("after ") + command + ": " + seen.describe());
                }
            }
        } catch (const std::exception& e) {
            failures.add(e.what());
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kClientsPerThread; ++i) {
                try {
                    useOneClient(port(), t * kClientsPerThread + i);
                } catch (const std::exception& e) {
                    failures.add(e.what());
                }
            }
        });
    }
    plugger.join();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.count(), 0) << failures.first();

    // Every other watcher saw every change, in order.
    for (size_t w = 1; w < watchers.size(); ++w) {
        for (int event = 0; event < 2 * kPlugCycles; ++event) {
            const WireMessage message = watchers[w].next();
            SCOPED_TRACE("watcher " + std::to_string(w) + ", event " + std::to_string(event));
            ASSERT_EQ(message.kind(), Event) << message.describe();
            ASSERT_EQ(message.command, event % 2 == 0 ? 0x205u : 0x206u);
            EXPECT_EQ(message.payload, event % 2 == 0 ? added : removed);
        }
    }
    for (ProtocolClient& watcher : watchers)
        EXPECT_EQ(watcher.request(0x001).text(), "ZOLMA") << "no further event";

    // Every short-lived client is gone again, and the server still serves.
    const size_t leaving = kThreads + kThreads * kClientsPerThread;
    EXPECT_TRUE(eventually([&] { return countEnding(server().log(), " disconnected") == leaving; }))
        << countEnding(server().log(), " disconnected") << " of " << leaving << " clients disconnected";
    EXPECT_EQ(countEnding(server().log(), ")", " connected (127.0.0.1:"), leaving + kWatchers);
    EXPECT_EQ(connect().request(0x001).text(), "ZOLMA");
}

// Clients that end in great numbers at once are taken down beside the loop
// that accepts: a new client is answered meanwhile, and every ended client
// is let go.
TEST_F(ManyClients, ANewClientIsAnsweredWhileManyEndAtOnce)
{
    constexpr size_t kEnding = 500;
    startServer();
    std::vector<ProtocolClient> ending;
    for (size_t i = 0; i < kEnding; ++i) {
        // A few addresses: one address may hold only so many connections.
        ending.emplace_back(port(), "127.0.2." + std::to_string(1 + i / 100));
        ending.back().sendRequest(0x001);
    }
    // Each has been answered, so each has its thread running.
    for (ProtocolClient& client : ending)
        client.next();
    ending.clear();
    ProtocolClient fresh = connect();
    const std::optional<WireMessage> answer = fresh.awaitResponse(fresh.sendRequest(0x001), kNewClientDeadline);
    ASSERT_TRUE(answer) << "no answer while the others ended";
    EXPECT_EQ(answer->text(), "ZOLMA");
    EXPECT_TRUE(eventually([&] { return countEnding(server().log(), " disconnected") == kEnding; }))
        << countEnding(server().log(), " disconnected") << " of " << kEnding << " clients disconnected";
}
