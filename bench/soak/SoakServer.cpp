/*
 * Starts the server binary as a child process, waits until it answers, and later stops it and
 * reads its report. The constructor does the whole start in order: folder, ports, configuration
 * file, environment, output files, child, then probing with answers() until one succeeds. The
 * files all lie in one folder, either the caller's log directory or a temporary one that lives as
 * long as the object. The report is meant to be read after stop(), once the child has exited.
 */
#include "bench/soak/SoakServer.h"

#include "tests/system/FreePorts.h"
#include "tests/system/ProtocolClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace soak {

namespace {

// Looked at only after a failed probe, so the start may take somewhat longer, and an answer to a
// probe that runs past it still counts.
constexpr auto kStartDeadline = std::chrono::seconds(60);

// The environment variables by which the C library's allocator is tuned.
constexpr const char* kAllocatorSettings[] = {
    "GLIBC_TUNABLES",      "MALLOC_ARENA_MAX", "MALLOC_ARENA_TEST", "MALLOC_CHECK_",   "MALLOC_MMAP_MAX_",
    "MALLOC_MMAP_THRESHOLD_", "MALLOC_PERTURB_", "MALLOC_TOP_PAD_",  "MALLOC_TRIM_THRESHOLD_",
};

// A descriptor for the child's output that this process closes again once
// the child holds its own copy.
class OutputFile {
public:
    // O_TRUNC empties the logs of an earlier run in the same folder; O_CLOEXEC keeps this very
    // descriptor from surviving the exec in a child.
    explicit OutputFile(const std::string& path) : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot write " + path);
    }
    ~OutputFile() { close(fd_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string configText(uint16_t port)
{
    return "server:\n{\n  port = " + std::to_string(port) +
           ";\n  combine = ( [ 1001, 1002 ] );\n  interfaces = ( { name = \"127.0.0.1\"; } );\n};\n";
}

} // namespace

SoakServer::SoakServer(const SoakOptions& options)
{
    // temporary_ is declared before process_, so the process object is destroyed before the
    // directory its files are in.
    if (options.logDir.empty()) {
        temporary_ = std::make_unique<systest::TempDir>();
        folder_ = temporary_->path();
    } else {
        folder_ = options.logDir;
        // The result is not looked at, since the folder may exist already; if it is missing
        // afterwards, opening the log below throws.
        mkdir(folder_.c_str(), 0700);
    }
    port_ = systest::freeTcpPort();
    controlPort_ = systest::freeUdpPort();
    const std::string config = folder_ + "/zolma.cfg";
    std::ofstream(config) << configText(port_);
    // The server runs as a user would run it: no setting of the C library's
    // allocator that this process may have is passed on, since one would
    // hide what the allocator keeps (an empty value removes the name).
    systest::Environment env;
    for (const char* name : kAllocatorSettings)
        env[name] = "";
    const systest::Environment own = {
        {"QORVAN_SIM_CONTROL_PORT", std::to_string(controlPort_)},
        {"QORVAN_SIM_INIT", ""},
        {"QORVAN_SIM_SPEED", options.simSpeed},
        {"ZOLMA_APPDATA_DIR", folder_ + "/appdata"},
        {"ZOLMA_TEST_REPORT", reportFile()},
    };
    env.insert(own.begin(), own.end());
    const OutputFile log(logFile());
    const OutputFile errors(errorFile());
    process_ = std::make_unique<systest::ChildProcess>(
        std::vector<std::string>{options.server, "-c", config, "-L", options.logLevel}, env, log.fd(), errors.fd());
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    // The probe comes before the check of the process, so a child that exits early ends the wait
    // after the next failed probe, not after the full minute. A throw here still destroys
    // process_, as a member already built.
    while (!answers(std::chrono::seconds(5))) {
        if (!process_->running() || std::chrono::steady_clock::now() > end)
            throw std::runtime_error("the server did not start: " + options.server + ", see " + errorFile());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::optional<std::chrono::milliseconds> SoakServer::answers(std::chrono::milliseconds deadline) const
{
    // Taken before the connect, so the time returned includes it, while the deadline is given only
    // to the wait for the response.
    const auto start = std::chrono::steady_clock::now();
    try {
        systest::ProtocolClient client(port_);
        if (!client.awaitResponse(client.sendRequest(0x000), deadline))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::optional<SoakServer::AccountsReport> SoakServer::accountsReport() const
{
    std::ifstream file(reportFile());
    unsigned long long peak = 0;
    unsigned long long budget = 0;
    std::string line;
    // Both numbers must parse: "accountsPeak=1500 budget=4000" gives {1500, 4000}, whereas a
    // missing file, an empty one or a line without the budget gives nothing.
    if (!std::getline(file, line) || std::sscanf(line.c_str(), "accountsPeak=%llu budget=%llu", &peak, &budget) != 2)
        return std::nullopt;
    return AccountsReport{peak, budget};
}

std::optional<int> SoakServer::stop(std::chrono::milliseconds deadline)
{
    process_->signal(SIGTERM);
    return process_->waitForExit(deadline);
}

} // namespace soak
