/*
 * Times a whole short-lived client: connect, one request with its reply, and close. Successive
 * calls move on through the source addresses, so one object has to be kept for a series of
 * clients.
 */
#include "bench/serverbench/NewClients.h"

#include "bench/harness/Descriptor.h"
#include "bench/harness/Failure.h"
#include "bench/harness/Stopwatch.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/LoopbackSockets.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <string>

namespace bench {

std::optional<double> NewClients::wait(std::optional<std::chrono::seconds> deadline)
{
    const std::string source = "127.0.2." + std::to_string(1 + next_++ % 250);
    const Stopwatch watch;
    Descriptor fd(systest::connectLoopback(server_.port(), source));
    if (!fd.valid())
        failWithErrno("new client");
    if (deadline) {
        // A receive that gets nothing for this long fails, which makes roundTrip() return false.
        const timeval limit{static_cast<time_t>(deadline->count()), 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    const bool answered = roundTrip(fd.get(), 1, 1);
    fd.reset(); // the close is part of the wait
    if (!answered && !deadline)
        failWithErrno("new client");
    return answered ? std::optional<double>(watch.milliseconds()) : std::nullopt;
}

} // namespace bench
