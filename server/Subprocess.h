#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started with an argument vector, never through a shell, and
// waited for. The child starts with no signal blocked and with the default
// handling of the signals that this process serves itself; its standard input
// and error are this process's, its standard output too unless discarded.
class Subprocess {
public:
    // arguments[0] is the program's path. std::system_error when it cannot be
    // started (no such program, no permission, no process).
    explicit Subprocess(const std::vector<std::string>& arguments, bool discardOutput = false);
    // A child that still runs is left to run.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Waits for the child's end, at most timeoutMs milliseconds (negative:
    // without limit): its exit code, or 128 + the signal that ended it;
    // nothing when it still runs at the limit. std::system_error when the
    // child cannot be waited for.
    std::optional<int> wait(int timeoutMs = -1);

    // Runs the program to its end: its exit code as wait gives it.
    static int run(const std::vector<std::string>& arguments, bool discardOutput = false);

    // The full path of this process's own executable file; nothing when it
    // cannot be had in full.
    static std::optional<std::string> ownProgramPath();
    // The first executable file of that name in the folders of PATH.
    static std::optional<std::string> findInPath(const std::string& name);

private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    std::optional<int> m_exitCode;
};
