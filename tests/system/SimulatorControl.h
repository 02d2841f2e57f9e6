#pragma once

#include <cstdint>
#include <string>

namespace systest {

// The simulated instrument library's control port inside a running server:
// one command per UDP datagram to 127.0.0.1:port, answered with "OK" or
// "ERR " and a reason once the command has taken effect.
class SimulatorControl {
public:
    explicit SimulatorControl(uint16_t port);
    ~SimulatorControl();
    SimulatorControl(const SimulatorControl&) = delete;
    SimulatorControl& operator=(const SimulatorControl&) = delete;

    uint16_t port() const { return port_; }
    // The answer to the command; throws when none comes.
    std::string command(const std::string& text);

private:
    uint16_t port_;
    int fd_;
};

} // namespace systest
