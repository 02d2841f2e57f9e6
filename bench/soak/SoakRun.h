#pragma once

#include "bench/soak/GrowthRule.h"
#include "bench/soak/Hostility.h"
#include "bench/soak/PeakWatch.h"
#include "bench/soak/ProcessFigures.h"
#include "bench/soak/ServerLog.h"
#include "bench/soak/SessionPool.h"
#include "bench/soak/SoakOptions.h"
#include "bench/soak/SoakServer.h"
#include "bench/soak/SoakTally.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// One soak: the server started, the clients and the plugger (and in a
// hostile soak the attackers) let loose for the minutes asked, the server
// watched every 10 s and its peaks all the time, then the sessions closed,
// the server left to settle and stopped. Every reason to fail is collected.
class SoakRun {
public:
    explicit SoakRun(const SoakOptions& options);

    // True when the server passed.
    bool run();

private:
    // The loaded part: a sample and a probe every 10 s until the time is up,
    // the server died or stopped answering.
    void watch(std::chrono::steady_clock::time_point start);
    // After the clients: their sessions closed, the figures back near the start.
    void settle();
    void stop();
    // The server's memory passed the limit: the attack on it ends.
    void rssPassed();
    void judgeHostility();
    // The peak of the accounts' sum that the server reported at its stop.
    void judgeAccounts();
    void printReport();
    // A line of figures and counts, with the probe's answer time when given.
    void printLine(const char* label, const ProcessFigures& figures,
                   std::optional<std::chrono::milliseconds> probe = std::nullopt);

    const SoakOptions& options_;
    SoakServer server_;
    ServerLog log_;
    SoakTally tally_;
    SessionPool sessions_;
    GrowthRule growth_;
    ProcessFigures start_;
    ProcessFigures loaded_;
    ProcessFigures end_;
    ProcessFigures ownLoaded_;
    std::vector<std::string> failures_;
    // Lives until the soak goes, since the peak watch may call it.
    std::unique_ptr<Hostility> hostility_;
    std::optional<PeakWatch> peaks_;
};

} // namespace soak
