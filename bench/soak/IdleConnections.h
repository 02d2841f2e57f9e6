#pragma once

#include "bench/soak/AttackConnection.h"
#include "bench/soak/AttackTally.h"
#include "bench/soak/LoopThread.h"
#include "bench/soak/SoakOptions.h"

#include <cstdint>
#include <vector>

namespace soak {

// An attacker that opens connections up to a number per source address,
// each answered once, and keeps them idle: a request 0 on each every 10 s,
// so that the server's receive time-out does not end them. Every minute it
// drops them all at once and opens them again. The tally's Connections is
// what the server answered and kept of one address.
class IdleConnections {
public:
    IdleConnections(const SoakOptions& options, std::vector<uint32_t> sources, int perSource, uint16_t port,
                    AttackTally& tally);

private:
    struct Source {
        uint32_t address = 0;
        std::vector<AttackConnection> held;
    };

    void run(LoopThread& loop);
    // Opens what is missing, all first, then waits for their first answers together.
    void topUp(Source& source, const LoopThread& loop);
    // Request 0 on each; the ones the server has ended are dropped.
    void keepAlive(Source& source);

    const SoakOptions& options_;
    const std::vector<uint32_t> sources_;
    const int perSource_;
    const uint16_t port_;
    AttackTally& tally_;
    LoopThread thread_;
};

} // namespace soak
