/*
 * Prepares one reply and sends it from each connection's thread, once per request or without
 * pause, as a yardstick for the server.
 */
#include "bench/scopebench/PlainPeer.h"

#include "bench/scopebench/ScopeRequests.h"
#include "tests/system/ByteBuilder.h"
#include "tests/system/LoopbackSockets.h"

#include <sys/socket.h>

#include <algorithm>

namespace bench {

PlainPeer::PlainPeer(size_t replySize, bool stream) : reply_(replySize, 0x5A), stream_(stream)
{
    // The header states the payload without its own 16 bytes, so replySize must be at least 16.
    const systest::Bytes header =
        systest::header(commandStreamData, 0xC0, 0, 0, static_cast<uint32_t>(replySize - 16));
    std::copy(header.begin(), header.end(), reply_.begin());
    peer_ = std::make_unique<systest::LoopbackPeer>([this](int fd) { serve(fd); });
}

void PlainPeer::serve(int fd) const
{
    uint8_t request[16];
    // A stream skips the recv, so only a failed send ends it.
    while (stream_ || recv(fd, request, sizeof request, MSG_WAITALL) == sizeof request) {
        if (!systest::sendAll(fd, reply_.data(), reply_.size()))
            break;
    }
}

} // namespace bench
