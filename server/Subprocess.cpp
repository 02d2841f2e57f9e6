/*
 * Starts a program with posix_spawn and collects its exit code through waitpid. The constructor
 * also opens a pidfd, which lets wait() poll for the child's end with a time limit before it reaps
 * the child. The exit code is kept after the reaping, so later calls to wait() return it without
 * asking the system again. Two static helpers find program files: this process's own and one named
 * in PATH.
 */
#include "server/Subprocess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace {

[[noreturn]] void throwError(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The spawn settings, released with the object.
struct SpawnSettings {
    explicit SpawnSettings(bool discardOutput)
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        // An empty mask, because the child would otherwise inherit the signals blocked in the
        // calling thread.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An exec resets caught signals to their default but leaves ignored ones ignored, so these
        // are reset explicitly.
        for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // Without these flags posix_spawn would ignore the mask and the default set stored above.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (discardOutput)
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

int exitCodeOf(int status)
{
    // waitpid is called without options, so a status that is not an exit means death by a signal:
    // SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

Subprocess::Subprocess(const std::vector<std::string>& arguments, bool discardOutput)
{
    if (arguments.empty())
        throwError(EINVAL, "posix_spawn");
    std::vector<char*> argv;
    // The pointers borrow the caller's strings, which outlive the spawn call; the cast only fits
    // the C signature.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // posix_spawn is fork and exec in one, and reports a failed exec itself.
    const SpawnSettings settings(discardOutput);
    const int error = posix_spawn(&m_pid, argv[0], &settings.actions, &settings.attributes, argv.data(), environ);
    if (error != 0)
        throwError(error, "posix_spawn");
    // The child's id stays its own until it is reaped, so the descriptor
    // cannot name another process.
    // (The C library's own pidfd_open is not declared for C++ in every
    // version, so the system call is made directly.)
    m_pidFd = int(syscall(SYS_pidfd_open, m_pid, 0));
}

Subprocess::~Subprocess()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

std::optional<int> Subprocess::wait(int timeoutMs)
{
    // A reaped child cannot be waited for again, and its id may already belong to another process.
    if (m_exitCode)
        return m_exitCode;
    if (timeoutMs >= 0) {
        // Only a wait with a limit needs the pidfd; an unlimited one goes straight to waitpid.
        if (m_pidFd < 0)
            throwError(ENOSYS, "pidfd_open");
        // A fixed deadline keeps interrupted polls from extending the limit: a signal 200 ms into
        // a 500 ms wait leaves about 300 ms for the next poll.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd child = {m_pidFd, POLLIN, 0};
            // Clamped because poll takes a negative timeout as no limit; 0 still checks once
            // whether the child has ended.
            const int ready = poll(&child, 1, int(std::max<long>(0, left.count())));
            if (ready > 0)
                break;
            if (ready == 0)
                return std::nullopt;
            if (errno != EINTR)
                throwError(errno, "poll");
        }
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR)
            throwError(errno, "waitpid");
    }
    m_exitCode = exitCodeOf(status);
    return m_exitCode;
}

int Subprocess::run(const std::vector<std::string>& arguments, bool discardOutput)
{
    // Without a limit wait() returns a code or throws, so the optional is not empty here.
    return *Subprocess(arguments, discardOutput).wait();
}

std::optional<std::string> Subprocess::ownProgramPath()
{
    char path[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // A full buffer may hold a cut path.
    if (length <= 0 || size_t(length) >= sizeof path)
        return std::nullopt;
    return std::string(path, size_t(length));
}

std::optional<std::string> Subprocess::findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    const std::string folders = path;
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        // For "/usr/bin:/bin" the first colon is at 8, so the first folder is characters 0 to 7;
        // the search resumes at 9, finds no colon and takes the rest.
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry is the working folder; a program for raised rights
        // is never taken from there.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            struct stat file;
            // The file type is checked too, since a folder can also pass the X_OK test.
            if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            return std::nullopt;
        start = end + 1;
    }
}
