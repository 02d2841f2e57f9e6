#include "bench/soak/SilentWatchers.h"

#include <algorithm>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRound = std::chrono::seconds(10);
constexpr auto kConnectDeadline = std::chrono::seconds(2);

} // namespace

SilentWatchers::SilentWatchers(const SoakOptions& options, std::vector<uint32_t> sources, int perSource,
                               uint16_t port, AttackTally& tally)
    : options_(options), sources_(std::move(sources)), perSource_(perSource), port_(port), tally_(tally),
      thread_([this](LoopThread& loop) { run(loop); })
{
}

void SilentWatchers::run(LoopThread& loop)
{
    std::vector<Source> sources;
    for (const uint32_t address : sources_)
        sources.push_back({address, {}});
    // As with idle connections, the round is not stretched: the keep-alive
    // requests must go out well within the server's 30 s.
    while (!loop.stopping()) {
        const auto round = Clock::now();
        for (Source& source : sources) {
            keepAlive(source);
            topUp(source, loop);
        }
        loop.pause(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(Clock::duration::zero(), round + kRound - Clock::now())));
    }
}

void SilentWatchers::topUp(Source& source, const LoopThread& loop)
{
    while (source.watchers.size() < static_cast<size_t>(perSource_) && !loop.stopping()) {
        try {
            AttackConnection connection(source.address, port_, options_.scaled(kConnectDeadline));
            connection.sendRequest(0x101, {}, options_.scaled(kConnectDeadline));
            source.watchers.push_back(std::move(connection));
        } catch (const std::exception& e) {
            tally_.other(std::string("silent device-list clients: ") + e.what());
            return; // the next round tries again
        }
    }
}

void SilentWatchers::keepAlive(Source& source)
{
    const auto ended = std::remove_if(source.watchers.begin(), source.watchers.end(),
                                      [](AttackConnection& connection) { return !connection.nudge(); });
    tally_.add(AttackTally::WatchersEnded, static_cast<long>(source.watchers.end() - ended));
    source.watchers.erase(ended, source.watchers.end());
}

} // namespace soak
