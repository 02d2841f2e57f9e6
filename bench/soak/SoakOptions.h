#pragma once

#include <chrono>
#include <string>

namespace soak {

// What one run of the soak does, from its command line:
//
//   soak MINUTES [--server PATH] [--clients N] [--sessions N] [--slow FACTOR]
//                [--log-level LEVEL] [--log-dir DIR] [--seed N] [--sim-speed FACTOR]
struct SoakOptions {
    double minutes = 0;
    // The server binary; by default the zolma of the build this program belongs to.
    std::string server;
    int clients = 100;
    // The most sessions the soak keeps at once: well below the server's own cap.
    int sessions = 100;
    // Stretches every deadline and pause, for a server under a sanitizer.
    double slow = 1.0;
    std::string logLevel = "warning";
    // Where the server's log and standard error are kept; a temporary folder when empty.
    std::string logDir;
    unsigned seed = 1;
    // QORVAN_SIM_SPEED of the simulated library: its durations divided by it.
    std::string simSpeed;

    // A deadline or pause of this length at normal pace, stretched by `slow`.
    std::chrono::milliseconds scaled(std::chrono::milliseconds span) const;
    std::chrono::milliseconds duration() const;

    // Throws std::invalid_argument with the usage text for a bad command line.
    static SoakOptions parse(int argc, char** argv);
};

} // namespace soak
