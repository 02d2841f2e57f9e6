#pragma once

#include "bench/soak/AttackConnection.h"
#include "bench/soak/AttackTally.h"
#include "bench/soak/Instrument.h"
#include "bench/soak/LoopThread.h"
#include "bench/soak/SoakOptions.h"

#include <cstdint>
#include <vector>

namespace soak {

// An attacker that makes an oscilloscope send it measurement data and never
// reads it: a stream started, or 0x40D for the largest record the protocol
// carries asked a few times. It holds the connection half a minute, then
// reads what came, passing the samples over, to count how the server
// answered (a stream's stop 0x40F, a refused 0x40D), closes it and rests as
// long, so that the well-behaved clients get the instrument too. Each round
// takes the first of its oscilloscopes that is not in use, and waits for
// the next round when all are.
class UnreadScope {
public:
    enum class Kind { Stream, Fetch };

    UnreadScope(const SoakOptions& options, uint32_t source, uint16_t port, Kind kind,
                std::vector<Instrument> scopes, AttackTally& tally);

    void stop() { thread_.askToStop(); }

private:
    void run(LoopThread& loop);
    // A connection with one of the scopes open, from the round's one on;
    // nothing when every one is in use.
    std::optional<AttackConnection> openOne(size_t round, Instrument& opened);
    // Starts what is never read; false when the server refused.
    bool provoke(AttackConnection& connection, const Instrument& scope);
    // Keeps the connection for the span, reading nothing; false when asked to stop.
    bool hold(AttackConnection& connection, LoopThread& loop);
    void count(const std::vector<systest::WireMessage>& messages);

    const SoakOptions& options_;
    const uint32_t source_;
    const uint16_t port_;
    const Kind kind_;
    const std::vector<Instrument> scopes_;
    AttackTally& tally_;
    LoopThread thread_;
};

} // namespace soak
