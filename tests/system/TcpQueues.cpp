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

// The bytes in flight from one end of the connection to the other: the
// sending end's send queue and the receiving end's receive queue.
uint64_t inFlight(const std::string& from, const std::string& to)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    uint64_t bytes = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local == from && remote == to)
            bytes += std::stoull(queues.substr(0, 8), nullptr, 16);
        else if (local == to && remote == from)
            bytes += std::stoull(queues.substr(9, 8), nullptr, 16);
    }
    return bytes;
}

} // namespace

uint64_t unreadByServer(const std::string& source, uint16_t clientPort, uint16_t serverPort)
{
    return inFlight(procEndpoint(source, clientPort), procEndpoint("127.0.0.1", serverPort));
}

uint64_t unreadByClient(const std::string& source, uint16_t clientPort, uint16_t serverPort)
{
    return inFlight(procEndpoint("127.0.0.1", serverPort), procEndpoint(source, clientPort));
}

} // namespace systest
