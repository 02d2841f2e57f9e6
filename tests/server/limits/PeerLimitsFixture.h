#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/limits/LimitFigures.h"
#include "server/limits/PeerLimits.h"
#include "tests/server/RecordingLog.h"

// Peer limits of lowered figures, with the warnings they log: small enough
// that a test reaches every bound in a few steps.
inline constexpr uint32_t peerA = 0x7F000002; // 127.0.0.2
inline constexpr uint32_t peerB = 0x7F000003;
inline constexpr uint32_t peerC = 0x7F000004;
inline constexpr uint64_t MiB = 1 << 20;

inline LimitFigures lowered()
{
    LimitFigures figures;
    figures.connectionsPerPeer = 2;
    figures.connections = 5;
    figures.sessionsPerPeer = 2;
    figures.sessions = 3;
    figures.failedAttachesPerPeer = 2;
    figures.failedAttaches = 3;
    figures.failedAttachReserve = 1;
    figures.discoveryAnswersPerPeer = 2;
    figures.discoveryAnswers = 3;
    figures.memoryPerPeer = 32 * MiB;
    figures.memory = 48 * MiB;
    return figures;
}

class PeerLimitsTest : public testing::Test {
protected:
    std::vector<std::string> warnings() const { return log.texts(LogLevelWarning); }

    RecordingLog log;
    PeerLimits limits{lowered()};
    const PeerLimits::Clock::time_point start = PeerLimits::Clock::now();
};
