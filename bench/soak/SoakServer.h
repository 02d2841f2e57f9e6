#pragma once

#include "bench/soak/SoakOptions.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TempDir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace soak {

// The server under test: the zolma binary as a child on a free port of
// 127.0.0.1, the simulated library's control port on a free UDP port, 1001
// and 1002 combined, two malloc arenas, its log (standard output) and
// standard error in files.
class SoakServer {
public:
    // Starts it and waits until it answers; throws when it does not.
    explicit SoakServer(const SoakOptions& options);

    pid_t pid() const { return process_->pid(); }
    uint16_t port() const { return port_; }
    uint16_t controlPort() const { return controlPort_; }
    std::string logFile() const { return folder_ + "/zolma.log"; }
    std::string errorFile() const { return folder_ + "/stderr.txt"; }
    // What the server wrote at its stop of what its connections' accounts
    // held at most together, and its budget in all (ZOLMA_TEST_REPORT);
    // nothing before its stop or when it wrote none.
    struct AccountsReport {
        uint64_t peak = 0;
        uint64_t budget = 0;
    };
    std::optional<AccountsReport> accountsReport() const;

    bool running() { return process_->running(); }
    // How long request 0 on a new connection took to be answered; nothing
    // when no answer came within the deadline.
    std::optional<std::chrono::milliseconds> answers(std::chrono::milliseconds deadline) const;
    // SIGTERM, then the exit code as ChildProcess::waitForExit gives it.
    std::optional<int> stop(std::chrono::milliseconds deadline);

private:
    std::string reportFile() const { return folder_ + "/report.txt"; }

    std::unique_ptr<systest::TempDir> temporary_;
    std::string folder_;
    uint16_t port_ = 0;
    uint16_t controlPort_ = 0;
    std::unique_ptr<systest::ChildProcess> process_;
};

} // namespace soak
