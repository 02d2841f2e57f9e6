/*
 * Holds one descriptor on /dev/null that can be given up when no other is left, so that a waiting
 * connection can still be accepted and closed.
 */
#include "server/SpareDescriptor.h"

#include <fcntl.h>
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

bool SpareDescriptor::turnAway(int listener)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
        ::close(connection);
    // On failure m_fd stays -1, and the next call tries again.
    reserve();
    return connection >= 0;
}
