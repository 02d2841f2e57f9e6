#include "bench/soak/Plugger.h"

#include "tests/system/SimulatorControl.h"

#include <chrono>
#include <string>

namespace soak {

namespace {

constexpr auto kHalfCycle = std::chrono::milliseconds(500);

} // namespace

Plugger::Plugger(uint16_t controlPort, SoakTally& tally)
    : tally_(tally), thread_([this, controlPort] { run(controlPort); })
{
}

Plugger::~Plugger()
{
    stop_ = true;
    thread_.join();
}

// Each cycle ends unplugged, as the instrument was at the start.
void Plugger::run(uint16_t controlPort)
{
    systest::SimulatorControl control(controlPort);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        for (const char* command : {"plug 20010", "unplug 20010"}) {
            try {
                const std::string answer = control.command(command);
                if (answer != "OK")
                    tally_.unexpected(std::string(command) + " answered " + answer);
            } catch (const std::exception& e) {
                tally_.unexpected(std::string(command) + ": " + e.what());
            }
            next += kHalfCycle;
            std::this_thread::sleep_until(next);
        }
        ++cycles_;
    }
}

} // namespace soak
