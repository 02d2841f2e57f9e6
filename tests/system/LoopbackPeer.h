#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace systest {

// A plain peer inside a measuring program: it listens on a free port of
// 127.0.0.1 and serves every connection it accepts on a thread of its own,
// with Nagle's delay off; the connection is closed when its handler returns.
class LoopbackPeer {
public:
    using Handler = std::function<void(int fd)>;

    // std::runtime_error when the listener cannot be opened.
    explicit LoopbackPeer(Handler handler);
    // Stops accepting, then waits for the connections' handlers, which end
    // when their peers have gone.
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }

private:
    void acceptAll();

    Handler handler_;
    int listener_;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

} // namespace systest
