#include "bench/soak/IdleConnections.h"

#include <algorithm>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRound = std::chrono::seconds(10);
constexpr auto kDropEvery = std::chrono::seconds(60);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr auto kAnswerDeadline = std::chrono::seconds(2);

} // namespace

IdleConnections::IdleConnections(const SoakOptions& options, std::vector<uint32_t> sources, int perSource,
                                 uint16_t port, AttackTally& tally)
    : options_(options), sources_(std::move(sources)), perSource_(perSource), port_(port), tally_(tally),
      thread_([this](LoopThread& loop) { run(loop); })
{
}

void IdleConnections::run(LoopThread& loop)
{
    std::vector<Source> sources;
    for (const uint32_t address : sources_)
        sources.push_back({address, {}});
    auto drop = Clock::now() + kDropEvery;
    // The keep-alive requests must go out well within the server's 30 s,
    // whatever the pace: the round is not stretched.
    while (!loop.stopping()) {
        const auto round = Clock::now();
        if (Clock::now() >= drop) {
            for (Source& source : sources)
                source.held.clear();
            drop += kDropEvery;
        }
        for (Source& source : sources) {
            keepAlive(source);
            topUp(source, loop);
            tally_.held(AttackTally::Connections, source.address, static_cast<long>(source.held.size()));
        }
        loop.pause(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
            Clock::duration::zero(), round + kRound - Clock::now())));
    }
}

void IdleConnections::topUp(Source& source, const LoopThread& loop)
{
    std::vector<AttackConnection> fresh;
    for (size_t i = source.held.size(); i < static_cast<size_t>(perSource_) && !loop.stopping(); ++i) {
        try {
            AttackConnection connection(source.address, port_, options_.scaled(kConnectDeadline));
            connection.sendRequest(0x000);
            fresh.push_back(std::move(connection));
        } catch (const systest::ConnectionClosed&) {
            tally_.add(AttackTally::ConnectionsRefused);
        } catch (const std::runtime_error&) {
            tally_.add(AttackTally::ConnectionsUnanswered);
        }
    }
    const auto end = Clock::now() + options_.scaled(kAnswerDeadline);
    for (AttackConnection& connection : fresh) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        try {
            if (connection.receive(std::max(left, std::chrono::milliseconds(0))))
                source.held.push_back(std::move(connection));
            else
                tally_.add(AttackTally::ConnectionsUnanswered);
        } catch (const systest::ConnectionClosed&) {
            tally_.add(AttackTally::ConnectionsRefused);
        }
    }
}

void IdleConnections::keepAlive(Source& source)
{
    const auto ended = std::remove_if(source.held.begin(), source.held.end(), [](AttackConnection& connection) {
        try {
            if (!connection.alive())
                return true;
            connection.sendRequest(0x000);
            return false;
        } catch (const systest::ConnectionClosed&) {
            return true;
        }
    });
    tally_.add(AttackTally::IdleEnded, static_cast<long>(source.held.end() - ended));
    source.held.erase(ended, source.held.end());
}

} // namespace soak
