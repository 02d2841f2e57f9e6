/*
 * Wraps the system calls on one owned socket descriptor. Single transfers go straight to send and
 * recv, while readAll and writeAll repeat them until the full length has passed. The address
 * queries ask the kernel afresh on each call and keep nothing in the object. linkSpeed builds on
 * localAddress: it finds the interface holding that address, then reads its type and speed under
 * /sys.
 */
#include "platform/Connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads an IPv4 socket address with getsockname or getpeername; false on a
// failure or another family.
template <typename Query>
bool readAddress(int socket, Query query, sockaddr_in& address)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // The storage has room for any family, so an IPv6 address arrives whole and is then turned
    // down by its family.
    if (query(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0 || storage.ss_family != AF_INET)
        return false;
    address = *reinterpret_cast<const sockaddr_in*>(&storage);
    return true;
}

bool peer(int socket, sockaddr_in& address)
{
    return readAddress(socket, getpeername, address);
}

// The first line of a file under /sys as a number; false when it cannot be read.
bool readNumber(const std::string& path, long long& value)
{
    std::ifstream file(path);
    return static_cast<bool>(file >> value);
}

// Repeats a receive or send until length bytes have passed; false as soon as
// one returns 0 or fails.
template <typename Byte, typename Transfer>
bool transferAll(Byte* bytes, size_t length, Transfer transfer)
{
    while (length > 0) {
        const int64_t n = transfer(bytes, length);
        // A signal interrupted the call before any byte passed, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes that passed before this point are not reported; after false the caller cannot tell
        // where the stream stands.
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace

Connection::Connection()
    : m_socket(invalidSocket)
{
}

Connection::Connection(int socket)
    : m_socket(socket)
{
}

Connection::~Connection()
{
    if (m_socket != invalidSocket)
        close(m_socket);
}

int64_t Connection::write(const void* data, size_t length)
{
    return send(m_socket, data, length, MSG_NOSIGNAL);
}

int64_t Connection::read(void* buffer, size_t length)
{
    return recv(m_socket, buffer, length, 0);
}

uint32_t Connection::localAddress() const
{
    sockaddr_in address{};
    return readAddress(m_socket, getsockname, address) ? ntohl(address.sin_addr.s_addr) : 0;
}

uint32_t Connection::peerAddress() const
{
    sockaddr_in address{};
    return peer(m_socket, address) ? ntohl(address.sin_addr.s_addr) : 0;
}

uint16_t Connection::peerPort() const
{
    sockaddr_in address{};
    return peer(m_socket, address) ? ntohs(address.sin_port) : 0;
}

std::string Connection::peerAddressString() const
{
    sockaddr_in address{};
    char text[INET_ADDRSTRLEN];
    if (!peer(m_socket, address) || !inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return {};
    return text;
}

int Connection::setBlocking(bool blocking)
{
    const int flags = fcntl(m_socket, F_GETFL);
    if (flags < 0)
        return -1;
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    return fcntl(m_socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0 ? -1 : 0;
}

int Connection::setReceiveTimeout(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative times.
    if (!(seconds >= 0))
        throw std::out_of_range("timeout");
    const double milliseconds = std::trunc(seconds * 1000.0);
    // Converting a double beyond the range of long long is undefined, so huge times and infinity
    // are capped first.
    const long long whole = milliseconds > 9.2e15 ? 9200000000000000LL : static_cast<long long>(milliseconds);
    // 1.2345 seconds is 1234 whole milliseconds, stored as 1 second and 234000 microseconds. A
    // zero timeval means waiting without limit.
    const timeval timeout{time_t(whole / 1000), suseconds_t(whole % 1000 * 1000)};
    return setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool Connection::readAll(void* buffer, size_t length)
{
    return transferAll(static_cast<char*>(buffer), length,
                       [this](char* bytes, size_t count) { return read(bytes, count); });
}

bool Connection::writeAll(const void* data, size_t length)
{
    // write is virtual, so a derived class's own way of sending is used here too.
    return transferAll(static_cast<const char*>(data), length,
                       [this](const char* bytes, size_t count) { return write(bytes, count); });
}

void Connection::notImplemented() const
{
    throw std::runtime_error("TODO: Implement for windows.");
}

bool Connection::peerHasClosed() const
{
    // POLLRDHUP must be asked for; poll reports POLLHUP and POLLERR unasked. The zero timeout
    // makes it return at once.
    pollfd entry{m_socket, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

double Connection::linkSpeed() const
{
    const uint32_t local = localAddress();
    ifaddrs* list = nullptr;
    if (local == 0 || getifaddrs(&list) != 0)
        return 0.0;
    std::string name;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may be listed without an address, hence the null test.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET
            && ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr) == local) {
            // Copied, because the entry's name is gone once freeifaddrs has run.
            name = entry->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    // An address label ("eth0:1") belongs to its interface.
    name = name.substr(0, name.find(':'));
    long long type = 0, megabits = 0;
    const std::string folder = "/sys/class/net/" + name + "/";
    // The type is tested before the speed is read, so non-Ethernet interfaces end here. The speed
    // can also be unreadable or not positive, which counts as unknown.
    if (name.empty() || !readNumber(folder + "type", type) || type != ARPHRD_ETHER
        || !readNumber(folder + "speed", megabits) || megabits <= 0)
        return 0.0;
    // The kernel gives megabits: 1000 becomes 1e9 bits per second.
    return double(megabits) * 1e6;
}
