#pragma once

#include "bench/soak/AttackConnection.h"
#include "bench/soak/AttackTally.h"
#include "bench/soak/Instrument.h"
#include "bench/soak/LoopThread.h"
#include "bench/soak/SoakOptions.h"

#include <cstdint>
#include <vector>

namespace soak {

// An attacker from one address that opens every instrument it can, each on
// a connection of its own, and asks each for 0x301 with the largest capacity
// the protocol carries (256 MiB of output for a property that writes 4
// bytes), a few requests at a time on every connection, again and again: a
// server that made the output buffer before it reserved it would hold
// 256 MiB for every request under way. It reads the replies, counting those
// served and those refused for their size, and drops a connection that the
// server ends; after a round of which none was served it waits a little.
// It holds the instruments half a minute, trying those in use again every
// second, then closes its connections and rests as long, so that the
// clients get the instruments too.
class LargestObjectIO {
public:
    LargestObjectIO(const SoakOptions& options, uint32_t source, uint16_t port, AttackTally& tally);

    void stop() { thread_.askToStop(); }

private:
    struct Held {
        Instrument instrument;
        AttackConnection connection;
    };

    void run(LoopThread& loop);
    // Opens, each on a connection of its own, the instruments not held yet
    // that are not in use.
    void openFree(std::vector<Held>& held);
    // A few requests on every connection, then their replies, so that the
    // server serves the connections side by side; the replies served.
    int askAll(std::vector<Held>& held);
    // Whether the reply was served.
    bool count(const systest::WireMessage& reply);

    const SoakOptions& options_;
    const uint32_t source_;
    const uint16_t port_;
    AttackTally& tally_;
    LoopThread thread_;
};

} // namespace soak
