#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <netinet/tcp.h>
#include <string>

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

} // namespace
