/*
 * Starts a program with fork and execve, and tracks it until it has been reaped. Everything that
 * allocates happens before the fork, and the child then only makes system calls until the program
 * replaces it. The stored exit code doubles as the mark that the child is reaped: once it is set,
 * the pid is neither signalled nor waited for again.
 */
#include "tests/system/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace systest {

namespace {

// Names that change are left out of the copy first, so a changed variable appears once and not
// beside its inherited value.
std::vector<std::string> mergedEnvironment(const Environment& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (changes.count(name) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty())
            result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers lead into the strings of texts, which must outlive the result and stay unmodified.
// execve needs the null pointer at the end.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& env, int stdoutFd, int stderrFd,
                           uint64_t descriptorLimit)
{
    const rlimit descriptors{descriptorLimit, descriptorLimit};
    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls are allowed in a multithreaded parent.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = mergedEnvironment(env);
    std::vector<char*> argp = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    // Taken before the fork so that the child can compare it with getppid().
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork() failed");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If the parent was gone
        // before that, the child has a new parent by now and must end itself.
        if (getppid() != parent)
            _exit(127);
        // A server must not inherit the test's blocked signals or ignored SIGINT.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(stdoutFd, 1) < 0 || dup2(stderrFd, 2) < 0)
            _exit(127);
        // Comes after the open and dup2 calls, which a very low limit would make fail. With 0 the
        // inherited limits stay.
        if (descriptorLimit != 0 && setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
            _exit(127);
        execve(argp[0], argp.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
        // from the test process; the test sees exit code 127.
        _exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    // After a reap the system may give the pid to another process, so it must not be killed then.
    if (pid_ > 0 && !exitCode_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// A zero deadline polls once; if the child has ended, this also reaps it and stores its exit code.
bool ChildProcess::running()
{
    return !waitForExit(std::chrono::milliseconds(0));
}

void ChildProcess::signal(int number) const
{
    if (pid_ > 0 && !exitCode_)
        kill(pid_, number);
}

// Polls every 5 ms and looks at the clock only after a poll, so even a deadline of zero checks the
// child once. A child ended by SIGKILL, signal 9, gives 137, and later calls return the stored
// code at once.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!exitCode_) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (result < 0 && errno != EINTR)
            throw std::runtime_error("waitpid() failed");
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode_;
}

// Reverses the encoding of waitForExit: 137 reads "signal 9", while 128 itself is still an exit
// code.
std::string describeExit(std::optional<int> code)
{
    if (!code)
        return "still running";
    if (*code > 128)
        return "signal " + std::to_string(*code - 128);
    return "exit code " + std::to_string(*code);
}

} // namespace systest
