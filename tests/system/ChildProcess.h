#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace systest {

// Environment changes for a child: each name is set to its value; an empty
// value removes the name.
using Environment = std::map<std::string, std::string>;

// One program started by a test. The child dies with the thread that started
// it (so a crashed test leaves nothing behind) and is killed and reaped by the
// destructor if it still runs.
class ChildProcess {
public:
    // Starts argv[0] with the arguments, this process's environment changed by
    // env, standard output on stdoutFd and standard error on stderrFd (both
    // are duplicated; the caller keeps and closes its own descriptors). A
    // descriptor limit other than 0 becomes the child's soft and hard limit.
    ChildProcess(const std::vector<std::string>& argv, const Environment& env, int stdoutFd, int stderrFd,
                 uint64_t descriptorLimit = 0);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int number) const;
    // Waits until the child has ended: its exit code, or 128 + the signal that
    // ended it; nothing when the deadline passed first.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline);

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// "exit code N" or "signal N" for a result of ChildProcess::waitForExit.
std::string describeExit(std::optional<int> code);

} // namespace systest
