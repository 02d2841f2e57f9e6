#pragma once

#include "bench/soak/SoakTally.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace soak {

// Plugs and unplugs the I2C host 20010 through the simulated library's
// control port, one cycle a second, on a thread of its own until destroyed.
class Plugger {
public:
    Plugger(uint16_t controlPort, SoakTally& tally);
    ~Plugger();
    Plugger(const Plugger&) = delete;
    Plugger& operator=(const Plugger&) = delete;

    long cycles() const { return cycles_; }

private:
    void run(uint16_t controlPort);

    SoakTally& tally_;
    std::atomic<bool> stop_{false};
    std::atomic<long> cycles_{0};
    std::thread thread_;
};

} // namespace soak
