/*
 * Runs strace on a live process and boils its output file down to one short line per call. The
 * constructor starts the tracer, then polls /proc until it is seen on the threads or ten seconds
 * have passed. finish() interrupts strace and waits for it before it reads the file, and
 * threadsCalling() filters the lines that come out. The destructor goes through finish() as well,
 * so a test that leaves early still ends the trace.
 */
#include "tests/system/SyscallTrace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace systest {

namespace {

constexpr const char* kStrace = "/usr/bin/strace";

// The tracer named by a thread's status; nullopt when the thread has gone.
std::optional<pid_t> tracerOf(const std::filesystem::path& task)
{
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix has 10 characters, and stol skips the tab that follows it.
        if (line.rfind("TracerPid:", 0) == 0)
            return pid_t(std::stol(line.substr(10)));
    }
    return std::nullopt;
}

// A thread that ended during the walk does not count against the result, but at least one must
// have been read: a process that is gone gives false, not an empty success.
bool everyThreadTracedBy(pid_t pid, pid_t tracer)
{
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::optional<pid_t> traced = tracerOf(task.path());
        if (traced && *traced != tracer)
            return false;
        any = any || traced.has_value();
    }
    return any && !error;
}

} // namespace

SyscallTrace::SyscallTrace(pid_t pid, const std::string& calls, const std::string& outputFile)
    : outputFile_(outputFile)
{
    if (access(kStrace, X_OK) != 0)
        return;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    strace_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kStrace, "-f", "-qq", "-e", "trace=" + calls, "-o", outputFile_, "-p",
                                 std::to_string(pid)},
        Environment{}, quiet, quiet);
    close(quiet);
    // strace attaches to the threads one by one: the trace is whole once
    // every thread of the process names it as its tracer. Threads started
    // later are traced from their start.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (strace_->running() && std::chrono::steady_clock::now() < end) {
        if (everyThreadTracedBy(pid, strace_->pid())) {
            attached_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SyscallTrace::~SyscallTrace()
{
    finish();
}

std::vector<std::string> SyscallTrace::finish()
{
    if (strace_) {
        // On SIGINT strace detaches and lets the process run on. The file is read only after the
        // wait, since strace writes to it until it ends.
        strace_->signal(SIGINT);
        strace_->waitForExit(std::chrono::seconds(10));
        strace_.reset();
    }
    std::vector<std::string> lines;
    std::ifstream file(outputFile_);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string tid;
        std::string rest;
        // "1234 accept4(3, ..." gives tid "1234" and rest "accept4(3,", kept as "1234 accept4".
        // Signal, exit and "<... accept4 resumed>" lines have no parenthesis in their second word
        // and are dropped, so an interrupted call counts once.
        words >> tid >> rest;
        const size_t paren = rest.find('(');
        if (paren != std::string::npos)
            lines.push_back(tid + " " + rest.substr(0, paren));
    }
    return lines;
}

std::set<pid_t> SyscallTrace::threadsCalling(const std::vector<std::string>& lines, const std::string& call)
{
    std::set<pid_t> threads;
    for (const std::string& line : lines) {
        const size_t space = line.find(' ');
        if (line.substr(space + 1) == call)
            threads.insert(pid_t(std::stol(line.substr(0, space))));
    }
    return threads;
}

} // namespace systest
