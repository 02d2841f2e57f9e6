// UDP discovery on port 5450 of 127.0.0.1. The port is fixed, so these tests
// run only when nothing else holds it.
#include "tests/system/FreePorts.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

using namespace systest;

namespace {

constexpr uint16_t kDiscoveryPort = 5450;

// A UDP socket on 127.0.0.1 that sends to the discovery port.
class DiscoveryClient {
public:
    explicit DiscoveryClient(const std::string& source = "127.0.0.1") : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        bindSource(fd_, source);
    }
    DiscoveryClient(const DiscoveryClient&) = delete;
    DiscoveryClient& operator=(const DiscoveryClient&) = delete;
    ~DiscoveryClient() { close(fd_); }

    void send(const std::string& datagram) const
    {
        const sockaddr_in address = loopbackAddress(kDiscoveryPort);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
    }

    // The next datagram and its sender's port, or nothing before the deadline.
    std::optional<std::pair<std::string, uint16_t>> receive(std::chrono::milliseconds deadline) const
    {
        pollfd fd{fd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(deadline.count())) <= 0)
            return std::nullopt;
        char buffer[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t count =
            recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (count < 0)
            return std::nullopt;
        return std::make_pair(std::string(buffer, static_cast<size_t>(count)), ntohs(sender.sin_port));
    }

private:
    int fd_;
};

class Discovery : public ServerTest {
protected:
    void SetUp() override
    {
        // The tests of this file take turns on the fixed port.
        lock_ = open("/tmp/zolma-system-tests-5450.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        ASSERT_GE(lock_, 0);
        ASSERT_TRUE(eventually([this] { return flock(lock_, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(5)));
        if (!tcpPortIsFree(kDiscoveryPort) || !udpPortIsFree(kDiscoveryPort))
            GTEST_SKIP() << "port 5450 of 127.0.0.1 is in use";
    }

    void TearDown() override
    {
        ServerTest::TearDown();
        if (lock_ >= 0)
            close(lock_); // releases the lock
    }

    void startOnDiscoveryPort(const std::string& interfaceSettings, const std::string& limits = {})
    {
        ServerSetup setup;
        setup.port = kDiscoveryPort;
        setup.interfaceSettings = interfaceSettings;
        setup.limits = limits;
        startServer(setup);
    }

private:
    int lock_ = -1;
};

} // namespace

TEST_F(Discovery, AnswersExactlyTheQuery)
{
    startOnDiscoveryPort("");
    expectLog("Listening on 127.0.0.1:5450, discovery enabled");

    DiscoveryClient client;
    // Neither of the first two is a query; only the third is answered, so
    // the first datagram that comes back is the answer to it.
    client.send("Qorvan#?!");
    client.send("Qorvan#!");
    client.send("Qorvan#?");
    const auto reply = client.receive(kDeadline);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, "Qorvan#ZOLMA");
    EXPECT_EQ(reply->second, kDiscoveryPort);
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(500))) << "one answer per query";

    client.send("Qorvan#?");
    const auto again = client.receive(kDeadline);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, "Qorvan#ZOLMA");

    // The TCP side on the same port serves as usual.
    EXPECT_EQ(connect().request(0x001).text(), "ZOLMA");
}

TEST_F(Discovery, SwitchedOffOrRefusedGetsNoAnswer)
{
    startOnDiscoveryPort("      discovery = false;");
    expectLog("Listening on 127.0.0.1:5450, discovery disabled");
    DiscoveryClient client;
    client.send("Qorvan#?");
    EXPECT_FALSE(client.receive(std::chrono::seconds(2)));
    stopServer();

    // A deny rule refuses the sender: no answer and no log line about it.
    if (!tcpPortIsFree(kDiscoveryPort) || !udpPortIsFree(kDiscoveryPort))
        GTEST_SKIP() << "port 5450 of 127.0.0.1 was taken in between";
    startOnDiscoveryPort("      deny = [ \"127.0.0.1/32\" ];");
    expectLog("Listening on 127.0.0.1:5450, discovery enabled");
    client.send("Qorvan#?");
    EXPECT_FALSE(client.receive(std::chrono::seconds(2)));
    for (const LogLine& line : server().log())
        EXPECT_EQ(line.text.rfind("Client 127.0.0.1", 0), std::string::npos) << line.text;
}

namespace {

// The answers that come to the client until none has come for half a second.
int answers(const DiscoveryClient& client)
{
    int count = 0;
    while (client.receive(std::chrono::milliseconds(500)))
        ++count;
    return count;
}

} // namespace

// Answers are held to 3 a second for one source and 12 in all here; queries
// beyond go unanswered, told in the refusal log's way.
TEST_F(Discovery, AnswersAreHeldPerSourceAndInAll)
{
    startOnDiscoveryPort("", "discoveryAnswersPerPeer=3,discoveryAnswers=12");
    expectLog("Listening on 127.0.0.1:5450, discovery enabled");
    const DiscoveryClient one("127.0.0.9");
    for (int i = 0; i < 20; ++i)
        one.send("Qorvan#?");
    const int fromOne = answers(one);
    EXPECT_GE(fromOne, 3);
    EXPECT_LE(fromOne, 10);
    expectLog("Too many discovery queries from 127.0.0.9 (3 a second per address): 1 unanswered", "warning");

    std::vector<std::unique_ptr<DiscoveryClient>> many;
    for (int i = 1; i <= 10; ++i) {
        many.push_back(std::make_unique<DiscoveryClient>("127.0.1." + std::to_string(i)));
        for (int q = 0; q < 3; ++q)
            many.back()->send("Qorvan#?");
    }
    int fromMany = 0;
    for (const auto& client : many)
        fromMany += answers(*client);
    EXPECT_LE(fromMany, 20) << "of 30 queries, each source within its own 3";
    EXPECT_TRUE(eventually([&] {
        for (const LogLine& line : server().log()) {
            if (line.level == "warning" && line.text.find("(12 a second in all): 1 unanswered") != std::string::npos)
                return true;
        }
        return false;
    }));
}
