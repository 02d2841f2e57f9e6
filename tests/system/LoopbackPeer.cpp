/*
 * The constructor opens the listener and starts one acceptor thread, which starts a further thread
 * for each connection. Only the acceptor adds to connections_, so the destructor joins it before
 * walking that vector, and no lock is needed.
 */
#include "tests/system/LoopbackPeer.h"

#include "tests/system/FreePorts.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace systest {

LoopbackPeer::LoopbackPeer(Handler handler)
    : handler_(std::move(handler)), listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const sockaddr_in address = loopbackAddress(0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, SOMAXCONN) != 0) {
        // The destructor does not run when the constructor throws.
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error("cannot open a loopback listener");
    }
    port_ = localPort(listener_);
    acceptor_ = std::thread([this] { acceptAll(); });
}

LoopbackPeer::~LoopbackPeer()
{
    // A shutdown wakes the blocked accept; the connections are the acceptor's
    // until it has returned.
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (std::thread& thread : connections_)
        thread.join();
}

void LoopbackPeer::acceptAll()
{
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Any failed accept ends the loop, including the one the destructor's shutdown causes.
        if (fd < 0)
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // These threads share handler_, so it may run several times at once; an exception leaving
        // it would terminate the program.
        connections_.emplace_back([this, fd] {
            handler_(fd);
            close(fd);
        });
    }
}

} // namespace systest
