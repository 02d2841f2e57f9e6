// Start, stop, client numbers, keep-alive and receive time-out of the whole
// server process.
#include "tests/system/FreePorts.h"
#include "tests/system/ServerTest.h"
#include "tests/system/WireReader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace systest;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ServerLifecycle : public ServerTest {};

} // namespace

TEST_F(ServerLifecycle, StartLogsTheLibraryAndTheServedInstruments)
{
    startServer();
    size_t line = expectLog("LibQorvan version: 1.2.3.4-sim");
    line = expectLog("Searching for devices", "info", line);
    // In the library's order; 20009 (product 40) is removed and not named.
    for (const char* found : {"Qorvan QS2-100 (20001)", "Qorvan QS4G-250 (20002)", "Qorvan QG1-40 (20003)",
                              "Qorvan QI2C-1 (20004)", "Qorvan QS2C-100 (1001)", "Qorvan QS2C-100 (1002)",
                              "Qorvan QX-10 (24584)"})
        line = expectLog(std::string("Device found: ") + found, "info", line);
    expectLog("Listening on 127.0.0.1:" + std::to_string(port()) + ", discovery disabled", "info", line);

    for (const LogLine& log : server().log())
        EXPECT_EQ(log.text.find("20009"), std::string::npos) << log.text;
    // Every line of the console is a log line with its time stamp and level.
    for (const std::string& output : server().outputLines())
        EXPECT_TRUE(parseLogLine(output)) << output;
}

TEST_F(ServerLifecycle, DiscoveryIsOffOnAnotherPort)
{
    ServerSetup setup;
    setup.interfaceSettings = "      discovery = true;";
    startServer(setup);
    expectLog("Listening on 127.0.0.1:" + std::to_string(port()) + ", discovery disabled");
    // The warning names the line of the key in the file.
    const std::string text = configText(setup, port());
    const size_t keyLine = static_cast<size_t>(std::count(text.begin(), text.begin() + text.find("discovery ="), '\n')) + 1;
    expectLog(configFile() + ":" + std::to_string(keyLine) + " Discovery may only be enabled when the default port 5450 is used",
              "warning");
}

TEST_F(ServerLifecycle, PortInUseIsLoggedAndTheServerStaysUp)
{
    // Someone else listens on the port already.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(other, 1), 0);

    ServerSetup setup;
    setup.port = localPort(other);
    launch(setup);
    const size_t failed = expectLog("Listening on 127.0.0.1:" + std::to_string(setup.port), "error");
    // The caller logs the failure once more.
    EXPECT_TRUE(server().waitForLog([](const LogLine& line) { return line.level == "error"; }, kDeadline, failed + 1));
    // Up and running without a listener: the library still takes commands.
    simulator("plug 20010");
    expectLog("Device added: Qorvan QI2C-1 (20010)");
    EXPECT_TRUE(server().running());
    close(other);
}

TEST_F(ServerLifecycle, ClientNumbersAreReused)
{
    startServer();
    NumberedClient a = connectNumbered();
    NumberedClient b = connectNumbered();
    EXPECT_EQ(a.number, 1u);
    EXPECT_EQ(b.number, 2u);

    a.client.close();
    expectLog("Client #1 disconnected");
    NumberedClient c = connectNumbered();
    EXPECT_EQ(c.number, 1u) << "the lowest free number";
    NumberedClient d = connectNumbered();
    EXPECT_EQ(d.number, 3u);

    b.client.close();
    expectLog("Client #2 disconnected");
    NumberedClient e = connectNumbered();
    EXPECT_EQ(e.number, 2u);
    // The others kept their numbers and their connections.
    for (NumberedClient* client : {&c, &d, &e})
        EXPECT_EQ(client->client.request(0x001).text(), "ZOLMA");
}

class ServerStop : public ServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServerStop, EndsEveryConnectionAndExitsWithZero)
{
    startServer();
    ProtocolClient idle = connect();
    ProtocolClient list = connect();
    list.request(0x101);
    ProtocolClient detached = connect();
    detached.request(0x101);
    detached.request(0x107);
    detached.request(0x100);
    ProtocolClient scope = connect();
    scope.request(0x102, ByteBuilder().u32(20001).u8(0).u32(0));
    ProtocolClient half = connect();
    half.send(header(0x001, 0x40, 0, 1, 100));
    half.send(Bytes(10, 0));
    // Every client is known to the server before it is stopped.
    ProtocolClient* clients[] = {&idle, &list, &detached, &scope, &half};
    for (int n = 1; n <= 5; ++n)
        expectLog("Client #" + std::to_string(n) + " connected (127.0.0.1:" +
                  std::to_string(clients[n - 1]->localPort()) + ")");

    stopServer(GetParam());
    for (ProtocolClient* client : clients)
        EXPECT_TRUE(client->waitForClose());
}

INSTANTIATE_TEST_SUITE_P(Server, ServerStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT") : std::string("SIGTERM");
                         });

TEST_F(ServerLifecycle, KeepAliveAfterFifteenQuietSeconds)
{
    startServer();
    ProtocolClient client = connect();
    const Clock::time_point connected = Clock::now();

    const std::optional<WireMessage> first = client.receive(std::chrono::seconds(90));
    ASSERT_TRUE(first) << "no keep-alive request";
    EXPECT_GE(secondsSince(connected), 14.5) << "sent before 15 s without sending";
    EXPECT_EQ(first->command, 0u);
    EXPECT_EQ(first->flags, 0x40) << "a request without status";
    EXPECT_EQ(first->status, 0);
    EXPECT_TRUE(first->payload.empty());
    // The first request this server process made.
    EXPECT_EQ(first->id, 0u);

    // The client's answer is a response of command 0, itself answered.
    client.sendMessage(Response, 0x000, first->id);
    const WireMessage answer = client.next();
    const Clock::time_point answered = Clock::now();
    EXPECT_EQ(answer.command, 0u);
    EXPECT_EQ(answer.flags, 0x80);
    EXPECT_EQ(answer.id, first->id);
    EXPECT_TRUE(answer.payload.empty());

    // Sending restarts the wait: the next request comes 15 s after that answer.
    const std::optional<WireMessage> second = client.receive(std::chrono::seconds(90));
    ASSERT_TRUE(second) << "no second keep-alive request";
    EXPECT_GE(secondsSince(answered), 14.5);
    EXPECT_EQ(second->command, 0u);
    EXPECT_EQ(second->flags, 0x40);
    EXPECT_EQ(second->id, 1u) << "a fresh request id";
}

TEST_F(ServerLifecycle, ReceiveTimeOutAfterThirtySilentSeconds)
{
    startServer();
    NumberedClient quiet = connectNumbered();
    EXPECT_EQ(quiet.client.request(0x101).status, 0);

    // Something arrives after 10 s: the 30 s count from there.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_EQ(quiet.client.request(0x001).text(), "ZOLMA");
    const Clock::time_point lastSent = Clock::now();

    // From then on the server sends device-list events every few seconds:
    // they make keep-alive requests unnecessary, and they do not keep the
    // connection, since only what the peer sends does.
    std::vector<WireMessage> received;
    bool closed = false;
    bool plugged = false;
    while (!closed && secondsSince(lastSent) < 120) {
        simulator(plugged ? "unplug 20010" : "plug 20010");
        plugged = !plugged;
        try {
            while (std::optional<WireMessage> message = quiet.client.receive(std::chrono::milliseconds(1500)))
                received.push_back(std::move(*message));
        } catch (const ConnectionClosed&) {
            closed = true;
        }
    }
    ASSERT_TRUE(closed) << "not disconnected";
    EXPECT_GE(secondsSince(lastSent), 29.5) << "disconnected before 30 silent seconds";
    EXPECT_GE(received.size(), 10u);
    for (const WireMessage& message : received)
        EXPECT_EQ(message.kind(), Event) << "only events, no keep-alive request: " << message.describe();
    expectLog("Client #" + std::to_string(quiet.number) + " disconnected");
}
