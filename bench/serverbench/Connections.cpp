/*
 * Opens connections one after the other and returns them once each has had an answer.
 */
#include "bench/serverbench/Connections.h"

#include "bench/harness/Failure.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/LoopbackSockets.h"

namespace bench {

std::string sourceAddress(int connection)
{
    return "127.0.1." + std::to_string(1 + connection / 200);
}

std::vector<Descriptor> answeredConnections(const ChildServer& server, int count)
{
    std::vector<Descriptor> fds;
    for (int i = 0; i < count; ++i) {
        Descriptor fd(systest::connectLoopback(server.port(), sourceAddress(i)));
        if (!fd.valid() || !roundTrip(fd.get(), 1, static_cast<uint32_t>(i)))
            failWithErrno("connection " + std::to_string(i));
        fds.push_back(std::move(fd));
    }
    return fds;
}

} // namespace bench
