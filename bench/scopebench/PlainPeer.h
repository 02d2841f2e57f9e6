#pragma once

#include "tests/system/LoopbackPeer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

// A plain loopback peer in this process: per connection, a thread either
// answers every 16-byte request with `reply`, or, as a stream, sends `reply`
// over and over until the connection ends. The reply is a message of that
// size with a header of its own.
class PlainPeer {
public:
    PlainPeer(size_t replySize, bool stream);

    uint16_t port() const { return peer_->port(); }

private:
    void serve(int fd) const;

    std::vector<uint8_t> reply_;
    bool stream_;
    // Last: its connections use the reply, and they end before it goes.
    std::unique_ptr<systest::LoopbackPeer> peer_;
};

} // namespace bench
