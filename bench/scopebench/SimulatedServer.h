#pragma once

#include "bench/harness/ServerSetup.h"
#include "tests/system/ServerProcess.h"
#include "tests/system/SimulatorControl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// build/zolma on free loopback ports, with the simulated library's control
// port, logging at level info (the bench waits for its "Listening" line).
class SimulatedServer {
public:
    // Throws when the server does not start.
    SimulatedServer();
    ~SimulatedServer();
    SimulatedServer(const SimulatedServer&) = delete;
    SimulatedServer& operator=(const SimulatedServer&) = delete;

    uint16_t port() const { return setup_.port(); }
    // A command on the simulated library's control port; throws unless it
    // answers "OK".
    void simulator(const std::string& command);

private:
    ServerSetup setup_;
    std::unique_ptr<systest::ServerProcess> process_;
    std::unique_ptr<systest::SimulatorControl> control_;
};

} // namespace bench
