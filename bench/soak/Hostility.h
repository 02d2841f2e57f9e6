#pragma once

#include "bench/soak/AttackTally.h"
#include "bench/soak/IdGuesser.h"
#include "bench/soak/IdleConnections.h"
#include "bench/soak/LargestObjectIO.h"
#include "bench/soak/OpenCloseLoop.h"
#include "bench/soak/PartialSender.h"
#include "bench/soak/PipelinedRequests.h"
#include "bench/soak/SessionMaker.h"
#include "bench/soak/SilentWatchers.h"
#include "bench/soak/SoakOptions.h"
#include "bench/soak/UnreadScope.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace soak {

// The attackers of a hostile soak, each group from source addresses of its
// own (127.group.0.n), beside the well-behaved clients on 127.0.0.1: partial
// large messages and trickles, connections and sessions up to the caps of
// one address, session ids guessed from many addresses; and peers that make
// the server hold what it sends: request 0s whose replies are never read,
// silent device-list clients beside an instrument opened and closed in a
// loop, streams and the largest 0x40D replies never read, 0x301 with the
// largest capacity on every instrument, and messages of 4-32 MiB given up
// for new connections. Together they stay below the
// connection caps of the whole server, so that the clients are served.
// Judged on what a sound server keeps each address to.
class Hostility {
public:
    Hostility(const SoakOptions& options, uint16_t port);

    // The plan in words, for the start of the output.
    std::string describe() const;
    // No attack on the server's memory more, for the rest of the run: the
    // server's memory has passed its limit. Callable from any thread.
    void stopMemoryAttacks();
    // Ends every attack, the guesses first, so that the sessions made can
    // be attached and closed.
    void stop();
    void print() const;
    // Reasons to fail, from what the attackers met.
    std::vector<std::string> failures() const;

private:
    double lookupsPerSecond() const;
    long incompleteKeptSeconds() const;

    const SoakOptions& options_;
    const int idleSources_;
    const int idlePerSource_;
    const int sessionSources_;
    AttackTally tally_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point end_;
    std::unique_ptr<IdGuesser> guesser_;
    std::vector<std::unique_ptr<SessionMaker>> sessionMakers_;
    // The attackers that make the server hold memory, stopped early when it
    // holds too much.
    std::mutex memoryMutex_;
    std::vector<std::unique_ptr<PartialSender>> largeSenders_;
    std::vector<std::unique_ptr<PartialSender>> reconnectSenders_;
    std::unique_ptr<PipelinedRequests> pipelines_;
    std::unique_ptr<OpenCloseLoop> openClose_;
    std::vector<std::unique_ptr<UnreadScope>> unreadScopes_;
    std::unique_ptr<LargestObjectIO> objectIO_;
    std::unique_ptr<SilentWatchers> watchers_;
    std::vector<std::unique_ptr<PartialSender>> trickleSenders_;
    std::unique_ptr<IdleConnections> idle_;
};

} // namespace soak
