// What the server sets up for its process at start: it survives a console
// whose reader has gone, it takes every descriptor the system allows, it
// reserves address space for its threads only when it runs, and its threads
// keep the scheduling policy it was started under.
#include "tests/system/ChildProcess.h"
#include "tests/system/OutputCollector.h"
#include "tests/system/ProcessStatus.h"
#include "tests/system/ServerTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace systest;

namespace {

class ProcessSetup : public ServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProcessSetup, ServesOnWhenTheReaderOfItsConsoleHasGone)
{
    startServer();
    server().closeOutput();
    // Each connect, request and disconnect logs a line into the dead pipe.
    for (int i = 0; i < 3; ++i) {
        ProtocolClient client = connect();
        EXPECT_EQ(client.request(0x001).text(), "ZOLMA");
    }
    EXPECT_TRUE(server().running());
    stopServer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Server, ProcessSetup, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT") : std::string("SIGTERM");
                         });

// Lowers this process's soft descriptor limit for as long as it lives, so
// that a child started meanwhile inherits the lower one.
class LowerFileLimit {
public:
    explicit LowerFileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~LowerFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    LowerFileLimit(const LowerFileLimit&) = delete;
    LowerFileLimit& operator=(const LowerFileLimit&) = delete;

    rlim_t hard() const { return saved_.rlim_max; }

private:
    rlimit saved_{};
};

class ProcessLimits : public ServerTest {};

TEST_F(ProcessLimits, RaisesItsDescriptorLimitToTheHardOne)
{
    {
        const LowerFileLimit lower(256);
        if (lower.hard() <= 256)
            GTEST_SKIP() << "the hard limit leaves nothing to raise";
        startServer();
    }
    rlimit limits{};
    ASSERT_EQ(prlimit(server().pid(), RLIMIT_NOFILE, nullptr, &limits), 0);
    EXPECT_EQ(limits.rlim_cur, limits.rlim_max);
}

// An idle server maps two chunks of 16 stacks of the C library's default
// size (8 MiB here) and the stacks, heaps and libraries of its few threads:
// about 400 MiB, far less than stacks for every thread its caps allow.
constexpr uint64_t kIdleAddressSpaceBound = uint64_t{1} << 30;
// A one-shot mode maps no stacks of the pool: less than one chunk of them.
constexpr uint64_t kOneShotAddressSpaceBound = uint64_t{64} << 20;

// The address space of the process (VmSize), in bytes.
uint64_t addressSpace(pid_t pid)
{
    return uint64_t(processStatusField(pid, "VmSize:")) * 1024;
}

TEST_F(ProcessLimits, AnIdleServerHoldsLittleAddressSpace)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "the sanitizers reserve their shadow memory";
    startServer();
    EXPECT_LT(addressSpace(server().pid()), kIdleAddressSpaceBound);
}

// A pipe that is full: whoever writes to it next blocks until it is read.
class FullPipe {
public:
    FullPipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2() failed");
        m_read = ends[0];
        m_write = ends[1];
        // The flag belongs to the open pipe, which a child's copy shares:
        // writes block again once it is full.
        fcntl(m_write, F_SETFL, O_NONBLOCK);
        const std::string filling(4096, 'x');
        while (write(m_write, filling.data(), filling.size()) > 0) {
        }
        fcntl(m_write, F_SETFL, 0);
    }
    ~FullPipe()
    {
        closeWriteEnd();
        if (m_read >= 0)
            close(m_read);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    int writeEnd() const { return m_write; }
    void closeWriteEnd()
    {
        if (m_write >= 0)
            close(m_write);
        m_write = -1;
    }
    // The read end, closed by its new owner.
    int takeReadEnd() { return std::exchange(m_read, -1); }

private:
    int m_read = -1;
    int m_write = -1;
};

// Whether the process waits in a write (or writev) system call.
bool waitsInAWrite(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    return file >> call && (call == SYS_write || call == SYS_writev);
}

// The one-shot modes run no server: what the server reserves for its threads
// is not reserved for them. The version is written into a full pipe, so that
// the process is looked at while it still lives, all it does done but the
// write.
class OneShotModes : public ServerTest {};

TEST_F(OneShotModes, TheVersionReservesNoStacks)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "the sanitizers reserve their shadow memory";
    FullPipe output;
    const int errors = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(errors, 0);
    ChildProcess child({ZOLMA_BINARY, "--version"}, {}, output.writeEnd(), errors);
    close(errors);
    output.closeWriteEnd();
    const bool blocked = eventually([&] { return waitsInAWrite(child.pid()); });
    const uint64_t reserved = addressSpace(child.pid());
    OutputCollector drained(output.takeReadEnd());
    EXPECT_EQ(child.waitForExit(kDeadline), 0);
    ASSERT_TRUE(blocked) << "the version was not written";
    EXPECT_LT(reserved, kOneShotAddressSpaceBound);
}

// The scheduling policy of each thread of a process (the 41st field of its
// stat).
std::vector<int> threadPolicies(pid_t pid)
{
    std::vector<int> policies;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream file(task.path() / "stat");
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // The fields after the command's closing parenthesis begin with the 3rd.
        std::istringstream fields(text.substr(text.rfind(')') + 1));
        std::string field;
        for (int number = 3; fields >> field; ++number) {
            if (number == 41)
                policies.push_back(std::stoi(field));
        }
    }
    return policies;
}

// While it lives, the calling thread runs under that policy, and so does a
// process that it starts.
class ScopedPolicy {
public:
    explicit ScopedPolicy(int policy)
        : m_saved(sched_getscheduler(0))
    {
        sched_getparam(0, &m_savedParameters);
        const sched_param none{};
        if (sched_setscheduler(0, policy, &none) != 0)
            throw std::runtime_error("sched_setscheduler() failed");
    }
    ~ScopedPolicy() { sched_setscheduler(0, m_saved, &m_savedParameters); }
    ScopedPolicy(const ScopedPolicy&) = delete;
    ScopedPolicy& operator=(const ScopedPolicy&) = delete;

private:
    int m_saved;
    sched_param m_savedParameters{};
};

class ProcessScheduling : public ServerTest {};

// Started under SCHED_BATCH (which needs no rights), the server raises
// nothing: its loop, a connection's thread and every other thread of it
// stay under the policy the operator chose.
TEST_F(ProcessScheduling, AServerStartedUnderBatchKeepsItForEveryThread)
{
    {
        const ScopedPolicy batch(SCHED_BATCH);
        startServer();
    }
    ProtocolClient client = connect();
    EXPECT_EQ(client.request(0x001).text(), "ZOLMA") << "answered on the connection's thread";
    const std::vector<int> policies = threadPolicies(server().pid());
    EXPECT_GE(policies.size(), 3u) << "the run loop, the server's loop and the connection's thread";
    EXPECT_THAT(policies, ::testing::Each(SCHED_BATCH));
}

} // namespace
