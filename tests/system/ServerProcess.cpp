/*
 * Runs a program as a child process and makes its output available to tests. The constructor leads
 * standard output through a pipe into a collector and standard error straight into a file. The log
 * queries parse the collected lines anew on each call, so they see what has arrived by then. Once
 * the collector is closed they find nothing, while the child can still be signalled and measured.
 */
#include "tests/system/ServerProcess.h"

#include "tests/system/ProcessStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace systest {

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const Environment& env,
                             const std::string& stderrFile, uint64_t descriptorLimit)
    : stderrFile_(stderrFile)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2() failed");
    const int errorFd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errorFd < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("cannot open " + stderrFile);
    }
    // The collector has the read end from here on, so the handler below closes only the other two
    // descriptors.
    output_ = std::make_unique<OutputCollector>(pipeFds[0]);
    try {
        process_ = std::make_unique<ChildProcess>(arguments, env, pipeFds[1], errorFd, descriptorLimit);
    } catch (...) {
        close(pipeFds[1]);
        close(errorFd);
        throw;
    }
    // The child holds its own copies. With this write end left open, the reader would not see the
    // end of the pipe when the child exits.
    close(pipeFds[1]);
    close(errorFd);
}

uint64_t ServerProcess::residentBytes() const
{
    const long kb = processStatusField(pid(), "VmRSS:");
    // The kernel counts in units of 1024 bytes: 2048 becomes 2097152.
    return kb > 0 ? uint64_t(kb) * 1024 : 0;
}

uint64_t ServerProcess::peakResidentBytes() const
{
    const long kb = processStatusField(pid(), "VmHWM:");
    return kb > 0 ? uint64_t(kb) * 1024 : 0;
}

bool ServerProcess::resetPeakResident() const
{
    std::ofstream clear("/proc/" + std::to_string(pid()) + "/clear_refs");
    clear << "5";
    // Without the flush the write would wait for the destructor, and a refusal by the kernel would
    // not show in the result.
    clear.flush();
    return bool(clear);
}

ServerProcess::~ServerProcess()
{
    // The child first, so that the pipe ends before its reader is stopped.
    process_.reset();
    output_.reset();
}

std::optional<size_t> ServerProcess::waitForLog(const LogTest& test, std::chrono::milliseconds deadline,
                                                size_t from) const
{
    // After closeOutput no line can come, so this returns at once instead of using up the
    // deadline.
    if (!output_)
        return std::nullopt;
    return output_->waitForLine(
        [&test](const std::string& line) {
            const std::optional<LogLine> parsed = parseLogLine(line);
            return parsed && test(*parsed);
        },
        deadline, from);
}

std::optional<size_t> ServerProcess::waitForLog(const std::string& level, const std::string& text,
                                                std::chrono::milliseconds deadline, size_t from) const
{
    return waitForLog([&](const LogLine& line) { return line.level == level && line.text == text; }, deadline, from);
}

std::vector<LogLine> ServerProcess::log() const
{
    std::vector<LogLine> result;
    for (const std::string& line : outputLines()) {
        if (std::optional<LogLine> parsed = parseLogLine(line))
            result.push_back(*parsed);
    }
    return result;
}

std::vector<std::string> ServerProcess::outputLines() const
{
    return output_ ? output_->lines() : std::vector<std::string>();
}

size_t ServerProcess::count(const std::string& level, const std::string& text, size_t from) const
{
    const std::vector<LogLine> lines = log();
    size_t result = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].level == level && lines[i].text == text)
            ++result;
    }
    return result;
}

std::string ServerProcess::standardError() const
{
    std::ifstream in(stderrFile_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<int> ServerProcess::stop(int signal, std::chrono::milliseconds deadline)
{
    process_->signal(signal);
    const std::optional<int> code = process_->waitForExit(deadline);
    // The pipe may still hold the last lines when the child has exited; waiting for its end lets
    // log() show them.
    if (code && output_)
        output_->waitForEnd(std::chrono::seconds(10));
    return code;
}

} // namespace systest
