#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The system's bound on the tasks (processes and threads) of the server, each
// connection and each detached session being a thread: RLIMIT_NPROC when it
// applies to the process, and the lowest pids.max of its control group and
// those above it that can be read.
class TaskLimit {
public:
    static std::optional<uint64_t> current();

    // The lowest pids.max along the control-group paths that cgroupText (as
    // /proc/self/cgroup has them) names, under root: the unified hierarchy's
    // ("0::/path", at root/path) and the pids controller's ("n:pids:/path",
    // at root/pids/path). Nothing when no such file holds a number ("max"
    // is none).
    static std::optional<uint64_t> controlGroupLimit(const std::string& cgroupText, const std::string& root);

private:
    // The soft RLIMIT_NPROC, which spares the root user and a process with
    // CAP_SYS_ADMIN or CAP_SYS_RESOURCE.
    static std::optional<uint64_t> processLimit();
};
