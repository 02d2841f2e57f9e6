#include "tests/system/SimulatorControl.h"

#include "tests/system/FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace systest {

SimulatorControl::SimulatorControl(uint16_t port) : port_(port), fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (fd_ < 0)
        throw std::runtime_error("socket() failed");
    // Bound to 127.0.0.1 first: the library answers loopback senders only.
    const sockaddr_in local = loopbackAddress(0);
    bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const sockaddr_in address = loopbackAddress(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot address the control port");
    }
}

SimulatorControl::~SimulatorControl()
{
    ::close(fd_);
}

std::string SimulatorControl::command(const std::string& text)
{
    // A datagram that reaches no bound port comes back as ECONNREFUSED; only
    // then is the command sent again (a late answer must not run it twice).
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::send(fd_, text.data(), text.size(), 0) < 0) {
            if (errno != ECONNREFUSED)
                throw std::runtime_error("cannot send a control command");
            usleep(100000);
            continue;
        }
        pollfd fd{fd_, POLLIN, 0};
        if (poll(&fd, 1, 30000) <= 0)
            break;
        char reply[2048];
        const ssize_t count = recv(fd_, reply, sizeof reply, 0);
        if (count >= 0)
            return std::string(reply, static_cast<size_t>(count));
        if (errno != ECONNREFUSED)
            throw std::runtime_error("cannot receive the control answer");
        usleep(100000);
    }
    throw std::runtime_error("no answer from the simulator's control port to: " + text);
}

} // namespace systest
