#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <netinet/tcp.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/server/ServerFixture.h"

namespace {

using ListenerTest = ServerFixture;

// The descriptor of this process that listens on the TCP port; -1 when none does.
int listenerOn(uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0
            && listening != 0)
            return fd;
    }
    return -1;
}

TEST_F(ListenerTest, ABurstOfConnectsFitsTheQueue)
{
    startServer();
    const int listener = listenerOn(port);
    ASSERT_NE(listener, -1);
    // For a listener the kernel reports its queue length here.
    tcp_info info{};
    socklen_t size = sizeof info;
    ASSERT_EQ(getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    unsigned systemLimit = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> systemLimit;
    EXPECT_EQ(info.tcpi_sacked, std::min(systemLimit, unsigned(SOMAXCONN))) << "the longest queue the system allows";
    EXPECT_GE(info.tcpi_sacked, 40u);
}

// The listening socket on the port, told apart from a new one on the same
// port: its inode; 0 when none listens there.
ino_t listenerInode(uint16_t port)
{
    struct stat status {};
    const int fd = listenerOn(port);
    return fd >= 0 && fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Settings with one interface entry for each loopback address and port.
std::string interfacesText(const std::vector<std::pair<std::string, uint16_t>>& entries)
{
    std::string text = "server: { discovery = false; interfaces = ( ";
    for (const auto& [address, port] : entries)
        text += std::string(text.back() == '}' ? ", " : "") + "{ name = \"" + address + "\"; port = "
              + std::to_string(port) + "; discovery = false; }";
    return text + " ); };\n";
}

TEST_F(ListenerTest, ARelistenKeepsTheListenersThatStayAndClosesTheRemovedAndChangedOnes)
{
    const uint16_t changed = freeLoopbackPort();
    const uint16_t removed = freeLoopbackPort();
    configFile = folder.write("zolma.cfg",
                              interfacesText({{"127.0.0.1", port}, {"127.0.0.2", changed}, {"127.0.0.3", removed}}));
    config = std::make_unique<ZOLMAConfig>(configFile);
    server = std::make_unique<ZOLMA>(*config);
    ASSERT_EQ(server->waitForListeners(), "");
    const ino_t kept = listenerInode(port);
    ASSERT_NE(kept, 0u);
    ASSERT_NE(listenerOn(changed), -1);
    ASSERT_NE(listenerOn(removed), -1);

    const uint16_t moved = freeLoopbackPort();
    folder.write("zolma.cfg", interfacesText({{"127.0.0.1", port}, {"127.0.0.2", moved}}));
    config->load();
    server->relisten();
    ASSERT_EQ(server->waitForListeners(), "");
    EXPECT_EQ(listenerInode(port), kept) << "the same listener";
    EXPECT_EQ(listenerOn(changed), -1);
    EXPECT_EQ(listenerOn(removed), -1);
    EXPECT_NE(listenerOn(moved), -1);
    EXPECT_TRUE(TestClient(port).request(0));
    // Every listener in force is logged after each relisten, the kept one too.
    const auto count = [&](const std::string& text) {
        const std::vector<std::string> lines = log.texts(LogLevelInfo);
        return std::count(lines.begin(), lines.end(), text);
    };
    EXPECT_EQ(count(listeningLine(port)), 2);
    EXPECT_EQ(count("Listening on 127.0.0.2:" + std::to_string(moved) + ", discovery disabled"), 1);
}

} // namespace
