#pragma once

#include "bench/soak/AttackConnection.h"
#include "bench/soak/AttackTally.h"
#include "bench/soak/Instrument.h"
#include "bench/soak/LoopThread.h"
#include "bench/soak/SoakOptions.h"

#include <cstdint>
#include <optional>

namespace soak {

// An attacker of one connection that opens an instrument and closes it
// again (0x100) as fast as the server answers: every open and close changes
// whether the instrument can be opened, an event for every device-list
// client. Refused (the instrument is in use) or unanswered, it tries again a
// moment later, on a new connection when the server did not answer.
class OpenCloseLoop {
public:
    OpenCloseLoop(const SoakOptions& options, uint32_t source, uint16_t port, Instrument instrument,
                  AttackTally& tally);

    void stop() { thread_.askToStop(); }

private:
    void run(LoopThread& loop);
    // Whether it opened and closed.
    bool cycle(AttackConnection& connection);

    const SoakOptions& options_;
    const uint32_t source_;
    const uint16_t port_;
    const Instrument instrument_;
    AttackTally& tally_;
    LoopThread thread_;
};

} // namespace soak
