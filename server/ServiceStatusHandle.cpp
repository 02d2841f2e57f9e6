/*
 * Builds the Unix socket address once in the constructor, then sends each state text to it as one
 * datagram from a socket that is never connected.
 */
#include "server/ServiceStatusHandle.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

ServiceStatusHandle::ServiceStatusHandle(const std::string& address)
{
    // An abstract name is written with a leading '@' and bound with a
    // leading zero byte; neither kind may fill sun_path.
    const bool abstract = !address.empty() && address[0] == '@';
    if ((!abstract && (address.empty() || address[0] != '/')) || address.size() < 2
        || address.size() >= sizeof m_address.sun_path)
        throw std::runtime_error("Not a notification socket address: " + address);
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, address.data(), address.size());
    if (abstract)
        m_address.sun_path[0] = '\0';
    // The length decides where an abstract name ends, so a counted trailing zero would become part
    // of it; a path counts its terminator. With sun_path at offset 2, "/run/n" gives 2 + 6 + 1 = 9
    // and "@ab" gives 2 + 3 = 5.
    m_addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("Cannot create the notification socket");
}

ServiceStatusHandle::~ServiceStatusHandle()
{
    ::close(m_fd);
}

bool ServiceStatusHandle::notify(const std::string& state) const
{
    const ssize_t sent = sendto(m_fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&m_address), m_addressLength);
    return sent == ssize_t(state.size());
}
