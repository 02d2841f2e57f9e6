#include "tests/system/TcpQueues.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace systest {

namespace {

// An endpoint as /proc/net/tcp writes it: the address as the bytes of
// network order read as a native number, then the port, both hexadecimal.
std::string procEndpoint(const std::string& address, uint16_t port)
{
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", parsed.s_addr, port);
    return text;
}

} // namespace

uint64_t unreadByServer(const std::string& source, uint16_t clientPort, uint16_t serverPort)
{
    const std::string client = procEndpoint(source, clientPort);
    const std::string server = procEndpoint("127.0.0.1", serverPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    uint64_t unread = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const uint64_t tx = std::stoull(queues.substr(0, 8), nullptr, 16);
        const uint64_t rx = std::stoull(queues.substr(9, 8), nullptr, 16);
        if (local == client && remote == server)
            unread += tx;
        else if (local == server && remote == client)
            unread += rx;
    }
    return unread;
}

} // namespace systest
