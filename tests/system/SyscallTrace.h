#pragma once

#include "tests/system/ChildProcess.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace systest {

// The system calls that every thread of a running process makes, as strace
// sees them once attached: for a test that asks which thread made which.
class SyscallTrace {
public:
    // Attaches strace to the process and its threads for the named calls
    // ("accept4,shutdown"); attached() tells whether that worked (strace may
    // be missing, or tracing not allowed).
    SyscallTrace(pid_t pid, const std::string& calls, const std::string& outputFile);
    ~SyscallTrace();
    SyscallTrace(const SyscallTrace&) = delete;
    SyscallTrace& operator=(const SyscallTrace&) = delete;

    bool attached() const { return attached_; }
    // Detaches and returns every traced call as "<tid> <call>", in order.
    std::vector<std::string> finish();
    // The threads that made the call, among the lines finish returned.
    static std::set<pid_t> threadsCalling(const std::vector<std::string>& lines, const std::string& call);

private:
    std::string outputFile_;
    std::unique_ptr<ChildProcess> strace_;
    bool attached_ = false;
};

} // namespace systest
