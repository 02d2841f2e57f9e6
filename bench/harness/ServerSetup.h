#pragma once

#include "tests/system/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a server of a bench runs with: a temporary folder holding its
// configuration, by which it listens on a free port of 127.0.0.1 only, and
// the zolma binary. The binary is the one in the folder that the environment
// variable ZOLMA_BENCH_BUILD names when it is set and not empty, else this
// build's; libqorvan.so is taken from beside it.
class ServerSetup {
public:
    // Throws when the configuration cannot be written.
    ServerSetup();

    const std::string& folder() const { return folder_.path(); }
    uint16_t port() const { return port_; }
    const std::string& binary() const { return binary_; }
    // The server's command line, logging at this level ("error", "info").
    std::vector<std::string> arguments(const std::string& logLevel) const;

private:
    systest::TempDir folder_;
    uint16_t port_;
    std::string config_;
    std::string binary_;
};

} // namespace bench
