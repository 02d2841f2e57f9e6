#pragma once

#include "bench/soak/AttackTally.h"
#include "bench/soak/IdGuesser.h"
#include "bench/soak/IdleConnections.h"
#include "bench/soak/PartialSender.h"
#include "bench/soak/SessionMaker.h"
#include "bench/soak/SoakOptions.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace soak {

// The attackers of a hostile soak, each group from source addresses of its
// own (127.group.0.n), beside the well-behaved clients on 127.0.0.1: partial
// large messages and trickles, connections and sessions up to the caps of
// one address, and session ids guessed from many addresses. Together they
// stay below the caps of the whole server, so that the clients are served.
// Judged on what a sound server keeps each address to.
class Hostility {
public:
    Hostility(const SoakOptions& options, uint16_t port);

    // The plan in words, for the start of the output.
    std::string describe() const;
    // No large message more, for the rest of the run: the server's memory has
    // passed its limit. Callable from any thread.
    void stopLargeMessages();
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
    std::mutex largeMutex_;
    std::vector<std::unique_ptr<PartialSender>> largeSenders_;
    std::vector<std::unique_ptr<PartialSender>> trickleSenders_;
    std::unique_ptr<IdleConnections> idle_;
};

} // namespace soak
