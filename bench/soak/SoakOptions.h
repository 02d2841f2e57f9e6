#pragma once

#include <chrono>
#include <string>

namespace soak {

// What one run of the soak does, from its command line:
//
//   soak MINUTES [--server PATH] [--clients N] [--sessions N] [--slow FACTOR]
//                [--log-level LEVEL] [--log-dir DIR] [--seed N] [--sim-speed FACTOR]
//                [--hostile] [--rss-limit MIB]
struct SoakOptions {
    double minutes = 0;
    // The server binary; by default the zolma of the build this program belongs to.
    std::string server;
    int clients = 100;
    // The most sessions the clients keep at once: well below the 64 that the
    // server lets one address make, since every client is 127.0.0.1.
    int sessions = 48;
    // Stretches every deadline and pause, for a server under a sanitizer.
    double slow = 1.0;
    std::string logLevel = "warning";
    // Where the server's log and standard error are kept; a temporary folder when empty.
    std::string logDir;
    unsigned seed = 1;
    // QORVAN_SIM_SPEED of the simulated library: its durations divided by it.
    std::string simSpeed;
    // Attackers beside the clients (Hostility).
    bool hostile = false;
    // The server's resident memory that fails the run; a sanitizer's shadow
    // memory needs more.
    long rssLimitMib = 1536;

    // A deadline or pause of this length at normal pace, stretched by `slow`.
    std::chrono::milliseconds scaled(std::chrono::milliseconds span) const;
    std::chrono::milliseconds duration() const;

    // Throws std::invalid_argument with the usage text for a bad command line.
    static SoakOptions parse(int argc, char** argv);
};

} // namespace soak
