#pragma once

#include "tests/system/ChildProcess.h"
#include "tests/system/LogLine.h"
#include "tests/system/OutputCollector.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace systest {

// build/zolma running as a child: its console log (standard output) is
// collected line by line, its standard error goes to a file.
class ServerProcess {
public:
    // A descriptor limit other than 0 is the child's: see ChildProcess.
    ServerProcess(const std::vector<std::string>& arguments, const Environment& env, const std::string& stderrFile,
                  uint64_t descriptorLimit = 0);
    ~ServerProcess();

    using LogTest = std::function<bool(const LogLine&)>;

    // The index of the first log line at or after `from` that passes the
    // test; nothing when none came before the deadline.
    std::optional<size_t> waitForLog(const LogTest& test, std::chrono::milliseconds deadline, size_t from = 0) const;
    // The same for the line with exactly this level and text.
    std::optional<size_t> waitForLog(const std::string& level, const std::string& text,
                                     std::chrono::milliseconds deadline, size_t from = 0) const;
    // Every log line so far; lines that are not log lines are left out.
    std::vector<LogLine> log() const;
    // Every line of standard output so far, as written.
    std::vector<std::string> outputLines() const;
    // How many log lines so far, from the line with that index on, have
    // exactly this level and text.
    size_t count(const std::string& level, const std::string& text, size_t from = 0) const;
    std::string standardError() const;
    // Closes the reading end of standard output, as a reader that has gone
    // would: no further output is seen, and the log reads as empty.
    void closeOutput() { output_.reset(); }

    pid_t pid() const { return process_->pid(); }
    // Its resident memory (VmRSS), in bytes; 0 when it cannot be read.
    uint64_t residentBytes() const;
    // The most it held resident (VmHWM) since its start or the last
    // resetPeakResident, in bytes; 0 when it cannot be read.
    uint64_t peakResidentBytes() const;
    // Starts the peak over from what is resident now (/proc/PID/clear_refs);
    // false when that cannot be done.
    bool resetPeakResident() const;
    bool running() { return process_->running(); }
    // Sends the signal and waits for the end: see ChildProcess::waitForExit.
    std::optional<int> stop(int signal, std::chrono::milliseconds deadline);

private:
    std::string stderrFile_;
    std::unique_ptr<OutputCollector> output_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace systest
