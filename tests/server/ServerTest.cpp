#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/SimCommand.h"
#include "tests/server/ServerFixture.h"

namespace {

using ServerTest = ServerFixture;

TEST_F(ServerTest, ACombinationThatFailsClosesTheMembersItOpenedSoThatTheyCanBeCombinedLater)
{
    simulatorStartsWith("fail LstCreateCombinedDevice -30\n");
    startServer("combine = ( [1001, 1002] );");
    EXPECT_THAT(log.texts(LogLevelError), testing::ElementsAre("Combining 1001, 1002 failed!"));
    EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 1001, QV_DEVICETYPE_OSCILLOSCOPE));
    EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 1002, QV_DEVICETYPE_OSCILLOSCOPE));

    // A client that leaves makes the server try again, and now it succeeds.
    TestClient(port).request(0);
    EXPECT_TRUE(log.waitFor("Device added: Qorvan QC-4 (30001)"));
    EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 1001, QV_DEVICETYPE_OSCILLOSCOPE));
}

TEST_F(ServerTest, MessagesThatArriveWithThePeersResetAreServedBeforeTheClientEnds)
{
    startServer();
    {
        TestClient client(port);
        ASSERT_TRUE(client.request(0x101));
        // Events the device list does not know get no answer, so nothing is
        // written until the last request; the reset follows them at once
        // and is seen while most of them still wait to be read.
        std::string burst;
        for (int i = 0; i < 50; ++i)
            burst += TestClient::bytesOf(*std::unique_ptr<Message>(Message::createEvent(0x7FFF)));
        burst += TestClient::bytesOf(*std::unique_ptr<Message>(Message::createRequest(0x107)));
        client.sendBytes(burst);
        client.resetOnClose();
    }
    EXPECT_TRUE(log.waitFor("Client #1 created session"));
    EXPECT_TRUE(log.waitFor("Client #1 detached session"));
}

// Fills every free descriptor number of the process below a lowered limit,
// and gives them back when it goes.
class DescriptorShortage {
public:
    DescriptorShortage()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(highest) + 1;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fillers.push_back(fd);
    }
    ~DescriptorShortage()
    {
        for (int fd : m_fillers)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

TEST_F(ServerTest, AConnectionThatFindsNoFreeDescriptorIsTurnedAwayAndTheServerGoesOn)
{
    startServer();
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{60, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopback);
    {
        const DescriptorShortage shortage;
        ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(log.waitFor("Accept failed: Too many open files"));
        char byte;
        errno = 0;
        const ssize_t n = recv(peer, &byte, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "recv " << n << ", errno " << errno;
    }
    close(peer);

    TestClient client(port);
    const auto identification = client.request(1);
    ASSERT_TRUE(identification);
    EXPECT_EQ(identification->payload, "ZOLMA");
}

TEST_F(ServerTest, ClientsComingAndGoingWhileInstrumentsArePluggedAndUnplugged)
{
    startServer();
    constexpr int clientThreads = 4;
    constexpr int connectionsPerThread = 25;
    std::atomic<bool> done{false};
    std::thread plugger([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            SimCommand("unplug 20003");
            SimCommand("plug 20003");
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> listsRead{0};
    for (int t = 0; t < clientThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < connectionsPerThread; ++i) {
                TestClient client(port);
                if (!client.request(0x101))
                    continue;
                if (t % 2 == 0 && client.request(0x207))
                    ++listsRead;
                // Some leave a session behind, some leave with a reset while
                // events may be on their way to them.
                if (i % 5 == 0)
                    client.request(0x107);
                if (i % 2 == 1)
                    client.resetOnClose();
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    done = true;
    plugger.join();
    EXPECT_EQ(listsRead.load(), clientThreads / 2 * connectionsPerThread);
    // The server goes on serving.
    const auto identification = TestClient(port).request(1);
    ASSERT_TRUE(identification);
    EXPECT_EQ(identification->payload, "ZOLMA");
}

} // namespace
