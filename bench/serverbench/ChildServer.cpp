/*
 * Runs the server as a child process and takes it as started once a new connection gets an answer.
 * Memory and thread counts are looked up by process id, so they need a server that has not been
 * stopped.
 */
#include "bench/serverbench/ChildServer.h"

#include "bench/harness/Descriptor.h"
#include "bench/serverbench/RoundTrip.h"
#include "tests/system/LoopbackSockets.h"
#include "tests/system/ProcessStatus.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace bench {

ChildServer::ChildServer()
{
    const Descriptor null(open("/dev/null", O_RDWR | O_CLOEXEC));
    process_ = std::make_unique<systest::ChildProcess>(setup_.arguments("error"),
                                                       systest::Environment{{"ZOLMA_APPDATA_DIR", setup_.folder()}},
                                                       null.get(), STDERR_FILENO);
    awaitAnswer();
}

void ChildServer::awaitAnswer() const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Each try has a connection of its own, closed at the end of the pass.
        const Descriptor fd(systest::connectLoopback(setup_.port()));
        if (fd.valid() && roundTrip(fd.get(), 1, 1))
            return;
        // Checked after a failed try, so at least one is made and the last may end past the 60 s.
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("the server did not start: " + setup_.binary());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ChildServer::stop()
{
    // The destructor calls this again after an explicit stop and then finds nothing to do.
    if (!process_)
        return false;
    process_->signal(SIGINT);
    const bool ended = process_->waitForExit(std::chrono::seconds(30)).has_value();
    process_.reset(); // kills and reaps it when it has not ended
    return ended;
}

long ChildServer::residentKb() const
{
    return systest::processStatusField(pid(), "VmRSS:");
}

long ChildServer::threads() const
{
    return systest::processStatusField(pid(), "Threads:");
}

} // namespace bench
