/*
 * Sends two kinds of request in turn from its own thread and keeps a running stopwatch for each
 * under its id. The thread that reads the connection passes messages in, and a matching response
 * turns the entry into a sample. Both threads share the map of open probes under the mutex.
 */
#include "bench/scopebench/Prober.h"

#include "bench/scopebench/ScopeRequests.h"

#include <chrono>

namespace bench {

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(10);

} // namespace

void Prober::finish()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

bool Prober::answered(const Received& message)
{
    if (message.kind() == 3 && message.command == commandConnectionTestData)
        return true;
    if (message.kind() != 2)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto sent = sent_.find(message.id);
    if (sent == sent_.end())
        return false;
    (sent->second.command == commandNop ? nop : connectionTest).add(sent->second.time.milliseconds());
    sent_.erase(sent);
    return true;
}

bool Prober::allAnswered()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the stop, an empty map may only mean that the next probe is still to come.
    return stop_ && sent_.empty();
}

void Prober::run()
{
    for (uint64_t n = 0; !stop_; ++n) {
        if (!active_) {
            std::this_thread::sleep_for(kProbeInterval);
            continue;
        }
        // n also rises on inactive passes, so either command may come first after a pause.
        const uint32_t command = n % 2 == 0 ? commandNop : commandConnectionTest;
        {
            // Noted before it is sent, so that a fast answer finds it.
            std::lock_guard<std::mutex> lock(mutex_);
            const uint32_t id = client_.send(command, command == commandNop ? systest::Bytes{} : allChannels());
            sent_[id] = Sent{command, Stopwatch()};
        }
        std::this_thread::sleep_for(kProbeInterval);
    }
}

} // namespace bench
