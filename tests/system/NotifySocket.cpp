/*
 * Binds a datagram socket to a path, hands out one datagram per receive(), and removes the path
 * again on destruction.
 */
#include "tests/system/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace systest {

NotifySocket::NotifySocket(const std::string& path)
    : path_(path)
    , fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path)
        throw std::runtime_error("cannot make a notification socket at " + path);
    // The length check above leaves room for the terminating NUL copied here: with Linux's
    // 108-byte sun_path, at most 107 characters fit.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        throw std::runtime_error("cannot bind " + path);
    }
}

NotifySocket::~NotifySocket()
{
    close(fd_);
    // Closing the socket leaves its path behind, and a later bind to the same path would fail.
    unlink(path_.c_str());
}

std::optional<std::string> NotifySocket::receive(std::chrono::milliseconds deadline) const
{
    pollfd ready = {fd_, POLLIN, 0};
    int result;
    while ((result = poll(&ready, 1, int(deadline.count()))) < 0 && errno == EINTR) {
    }
    if (result <= 0)
        return std::nullopt;
    char buffer[4096];
    // One call takes one datagram and drops what exceeds the buffer; an empty datagram gives an
    // empty string, not nullopt.
    const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0)
        return std::nullopt;
    return std::string(buffer, size_t(size));
}

} // namespace systest
