/*
 * Starts the server as a child process, waits until its log says that it listens, and only then
 * makes the client for the simulator's control port. The destructor ends the server with SIGINT.
 */
#include "bench/scopebench/SimulatedServer.h"

#include "bench/harness/Failure.h"
#include "bench/scopebench/ScopeRequests.h"
#include "tests/system/FreePorts.h"

#include <csignal>

namespace bench {

SimulatedServer::SimulatedServer()
{
    // Chosen before the start, since the child learns it from its environment.
    const uint16_t control = systest::freeUdpPort();
    const systest::Environment env = {
        {"QORVAN_SIM_CONTROL_PORT", std::to_string(control)},
        {"QORVAN_SIM_INIT", ""},
        {"QORVAN_SIM_SPEED", ""},
        {"ZOLMA_APPDATA_DIR", setup_.folder()},
    };
    process_ = std::make_unique<systest::ServerProcess>(setup_.arguments("info"), env,
                                                        setup_.folder() + "/stderr.txt");
    const std::string listening = "Listening on 127.0.0.1:" + std::to_string(setup_.port());
    // Matches the start of the line, so more text may follow the port.
    if (!process_->waitForLog([&](const systest::LogLine& line) { return line.text.rfind(listening, 0) == 0; },
                              std::chrono::milliseconds(kDeadline)))
        fail("the server did not start: " + setup_.binary());
    control_ = std::make_unique<systest::SimulatorControl>(control);
}

SimulatedServer::~SimulatedServer()
{
    // process_ is set here: a constructor that throws gets no destructor call.
    process_->stop(SIGINT, std::chrono::milliseconds(kDeadline));
}

void SimulatedServer::simulator(const std::string& command)
{
    const std::string answer = control_->command(command);
    if (answer != "OK")
        fail(command + ": " + answer);
}

} // namespace bench
