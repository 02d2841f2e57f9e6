/*
 * Gives up a reserved descriptor to make room for one accept, closes the accepted connection and
 * opens the reserve again.
 */
#include "server/limits/SpareDescriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SpareDescriptor::SpareDescriptor()
{
    reserve();
}

SpareDescriptor::~SpareDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SpareDescriptor::reserve()
{
    m_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::optional<uint32_t> SpareDescriptor::turnAway(int listener)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (connection >= 0)
        ::close(connection);
    // Comes after the close above, which frees the place that the spare needs.
    reserve();
    if (connection < 0)
        return std::nullopt;
    return ntohl(peer.sin_addr.s_addr);
}
