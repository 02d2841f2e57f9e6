#include "bench/serverbench/FullQueues.h"

#include "bench/harness/Failure.h"
#include "bench/serverbench/Connections.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace bench {

namespace {

// Sends request 0s on the connection and reads none of the replies, until
// the server has stopped reading (its replies are held back, then the
// socket buffers fill): no byte goes out for five seconds (a loaded machine
// can keep the server from reading for a second or two).
void fillQueues(int fd)
{
    std::vector<uint8_t> requests(16 * 4096, 0);
    for (size_t at = 0; at < requests.size(); at += 16)
        requests[at + 4] = 0x40;
    size_t sent = 0;
    for (;;) {
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, 5000) <= 0)
            return;
        // Whole requests only, so that the stream stays in step.
        const ssize_t n = ::send(fd, requests.data() + sent % 16, requests.size() - sent % 16, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            failWithErrno("send");
        if (n > 0)
            sent += size_t(n);
    }
}

} // namespace

std::vector<Descriptor> fullConnections(const ChildServer& server, int count)
{
    std::vector<Descriptor> fds = answeredConnections(server, count);
    std::vector<std::thread> fillers;
    for (const Descriptor& fd : fds)
        fillers.emplace_back(fillQueues, fd.get());
    for (std::thread& filler : fillers)
        filler.join();
    std::printf("  server resident memory with their queues full: %ld kB\n", server.residentKb());
    return fds;
}

} // namespace bench
