#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

    // A client that leaves does not bring the failed group back: its members
    // stay free.
    TestClient(port).request(0);
    EXPECT_TRUE(log.waitFor("Client #1 disconnected"));
    EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 1001, QV_DEVICETYPE_OSCILLOSCOPE));

    // An instrument that arrives makes the server try again, and now it succeeds.
    ASSERT_EQ(0, SimCommand("plug 20010"));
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

// The descriptor of this process whose socket is the server's end of the
// connection from the given local port; -1 when there is none.
int serverEndOf(uint16_t serverPort, uint16_t peerPort)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == peerPort)
            return fd;
    }
    return -1;
}

uint16_t localPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

TEST_F(ServerTest, AClientThatCannotBeSentADeviceEventDoesNotKeepItFromTheOthers)
{
    startServer();
    TestClient broken(port);
    TestClient watcher(port);
    ASSERT_TRUE(broken.request(0x101));
    ASSERT_TRUE(watcher.request(0x101));
    // Writes to the first client now fail, and it does not know.
    const int serverEnd = serverEndOf(port, localPortOf(broken.handle()));
    ASSERT_GE(serverEnd, 0);
    ASSERT_EQ(shutdown(serverEnd, SHUT_WR), 0);

    ASSERT_EQ(SimCommand("unplug 20003"), 0);
    const auto event = watcher.receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->command, 0x206u);
    EXPECT_EQ(event->kind, MessageKind::Event);
    EXPECT_EQ(event->payload, std::string("\x23\x4e\x00\x00", 4));
    EXPECT_TRUE(log.waitFor("write() failed!"));
}

std::string openPayload(uint32_t serialNumber, uint8_t methodBit, uint32_t keyLength, const std::string& key)
{
    std::string payload(9, '\0');
    std::memcpy(&payload[0], &serialNumber, 4);
    payload[4] = char(methodBit);
    std::memcpy(&payload[5], &keyLength, 4);
    return payload + key;
}

TEST_F(ServerTest, OpenRequestsCheckTheKeyLengthIn64BitsAndGiveNoMethodForBitsBeyond63)
{
    startServer();
    TestClient client(port);
    // A key length that would wrap 9 + n in 32 bits.
    const auto wrapped = client.request(0x102, openPayload(20001, 0, 0xFFFFFFF8, ""));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->status, 1);
    EXPECT_EQ(wrapped->payload, "DataUnpacker: Out of range");

    // 24584 opens only with method 0x4 (bit 2) and its key; bit 66 is no
    // method at all, not bit 2 again.
    const std::string key = "QORVAN-SIM";
    const auto beyond = client.request(0x102, openPayload(24584, 66, uint32_t(key.size()), key));
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 4);
    const auto opened = client.request(0x102, openPayload(24584, 2, uint32_t(key.size()), key));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 0);
}

TEST_F(ServerTest, AnOpenWhoseLookupsFailAnswersTheErrorWithNoWorkerAttachedAndTheInstrumentClosed)
{
    startServer();
    TestClient client(port);
    ASSERT_EQ(SimCommand("fail LstDevGetName -10"), 0);
    const auto failed = client.request(0x103, openPayload(20003, 0, 0, ""));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 2);
    EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 20003, QV_DEVICETYPE_GENERATOR));
    // Without a worker the connection level serves the device list.
    const auto list = client.request(0x101);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 0);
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
        EXPECT_TRUE(log.waitFor("Connections from 127.0.0.1 closed for want of a thread or descriptor: 1 refused"));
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
