#include "platform/IPv4Address.h"

#include <arpa/inet.h>
#include <functional>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <unistd.h>

// inet_pton takes exactly four dotted decimal numbers 0-255 without leading
// zeros, where inet_addr would also take short ("127.1"), octal ("010"),
// hexadecimal forms and trailing text, each naming another address than the
// text seems to.
bool parseIPv4Address(const char* text, uint32_t* address)
{
    in_addr parsed{};
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1 || parsed.s_addr == INADDR_NONE)
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

bool resolveIPv4Address(const char*, uint32_t*)
{
    return false;
}

std::string ipv4AddressToString(uint32_t address)
{
    in_addr network{htonl(address)};
    char text[22];
    if (inet_ntop(AF_INET, &network, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

std::string hostName()
{
    char name[1024];
    if (gethostname(name, sizeof name) != 0)
        return "Unknown";
    name[sizeof name - 1] = '\0';
    return name;
}

namespace {

struct FreeInterfaces {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

uint32_t hostOrder(const sockaddr* address)
{
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// Calls visit(address, mask) in host order for every IPv4 address of the
// host; false when the table cannot be read. getifaddrs sizes its own list,
// so the grow-and-retry of a caller-sized table is not needed here.
bool forEachLocalIPv4Address(const std::function<void(uint32_t, uint32_t)>& visit)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    std::unique_ptr<ifaddrs, FreeInterfaces> owner(list);
    for (const ifaddrs* row = list; row != nullptr; row = row->ifa_next) {
        if (row->ifa_addr == nullptr || row->ifa_addr->sa_family != AF_INET)
            continue;
        uint32_t mask = row->ifa_netmask != nullptr ? hostOrder(row->ifa_netmask) : 0xFFFFFFFF;
        visit(hostOrder(row->ifa_addr), mask);
    }
    return true;
}

} // namespace

bool isLocalIPv4Address(const std::string& text)
{
    uint32_t address;
    if (!parseIPv4Address(text.c_str(), &address))
        return false;
    bool found = false;
    forEachLocalIPv4Address([&](uint32_t local, uint32_t) { found = found || local == address; });
    return found;
}

bool broadcastAddresses(std::vector<uint32_t>& out)
{
    out.clear();
    return forEachLocalIPv4Address([&](uint32_t address, uint32_t mask) { out.push_back(address | ~mask); });
}
