#pragma once

#include "bench/soak/AttackConnection.h"
#include "bench/soak/AttackTally.h"
#include "bench/soak/LoopThread.h"
#include "bench/soak/SoakOptions.h"

#include <cstdint>
#include <deque>

namespace soak {

// An attacker of one source address that makes sessions as fast as its pace
// allows: a connection opens the device list, makes a session (0x107) and
// goes, leaving it detached. Refused, it closes the oldest of its own and
// goes on. When stopped it closes every session it made. The tally's
// Sessions is how many of its sessions lived at once.
class SessionMaker {
public:
    SessionMaker(const SoakOptions& options, uint32_t source, uint16_t port, AttackTally& tally);

    void askToStop() { thread_.askToStop(); }

private:
    enum class Made { Session, Refused, Failed };

    void run(LoopThread& loop);
    Made makeOne();
    // Attaches the oldest session and closes it; false when that failed and
    // it is still held.
    bool closeOldest();
    // The response, or std::runtime_error when none came in time.
    systest::WireMessage ask(AttackConnection& connection, uint32_t command, const systest::Bytes& payload = {});
    void outcome(uint32_t command, const systest::WireMessage& reply);

    const SoakOptions& options_;
    const uint32_t source_;
    const uint16_t port_;
    AttackTally& tally_;
    std::deque<uint32_t> sessions_;
    LoopThread thread_;
};

} // namespace soak
