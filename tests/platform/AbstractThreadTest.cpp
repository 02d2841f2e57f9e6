// The stacks the server's own threads run on, their scheduling, and what the
// threads they start get: the C library's default stack and the policy and
// priority the system gave the process.
#include "platform/AbstractThread.h"
#include "platform/ThreadStacks.h"
#include "tests/platform/Eventually.h"
#include "tests/support/SoftLimit.h"

#include <gtest/gtest.h>

#include <alloca.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// As many as the server keeps for its caps, and a few more.
constexpr size_t kStacks = 5200;

// What a thread runs on and at.
struct ThreadFacts {
    const void* stackAddress = nullptr;
    size_t stackBytes = 0;
    size_t guardBytes = 0;
    // With SCHED_RESET_ON_FORK when the thread is marked so.
    int policy = -1;
    int nice = -100;
};

ThreadFacts factsOfThisThread()
{
    ThreadFacts facts;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return facts;
    void* address = nullptr;
    pthread_attr_getstack(&attributes, &address, &facts.stackBytes);
    facts.stackAddress = address;
    pthread_attr_getguardsize(&attributes, &facts.guardBytes);
    pthread_attr_destroy(&attributes);
    facts.policy = sched_getscheduler(0);
    facts.nice = getpriority(PRIO_PROCESS, gettid());
    return facts;
}

ThreadFacts factsOfAPlainThread()
{
    ThreadFacts facts;
    std::thread([&] { facts = factsOfThisThread(); }).join();
    return facts;
}

// Records the facts of its own thread and of a plain thread it starts.
class Probe : public AbstractThread {
public:
    ~Probe() override { join(); }
    ThreadFacts own;
    ThreadFacts started;

protected:
    void run() override
    {
        own = factsOfThisThread();
        started = factsOfAPlainThread();
    }
};

ThreadFacts probed()
{
    Probe probe;
    probe.start();
    probe.join();
    return probe.own;
}

} // namespace

// Whatever the server sets up for its own threads, a thread that one of them
// starts, as the library does, is made as the system makes it.
TEST(AbstractThreadTest, AThreadStartedFromOneOfTheseGetsTheCLibrarysStackAndTheProcesssPriority)
{
    const ThreadFacts before = factsOfAPlainThread();
    AbstractThread::keepStacks(kStacks);
    Probe probe;
    probe.start();
    probe.join();
    EXPECT_EQ(probe.started.stackBytes, before.stackBytes);
    EXPECT_EQ(probe.started.guardBytes, before.guardBytes);
    EXPECT_EQ(probe.started.nice, getpriority(PRIO_PROCESS, gettid())) << "the test's first thread";
    EXPECT_EQ(probe.own.nice, probe.started.nice);
    EXPECT_EQ(probe.own.stackBytes, before.stackBytes) << "a kept stack of the C library's default size";
    EXPECT_EQ(ThreadStacks::stackBytes(), before.stackBytes);
}

// Without a kept stack (the pool off, as in a process that runs no server),
// the thread's own attributes give it the C library's stack below a larger
// guard than the C library's.
TEST(AbstractThreadTest, OneOfTheseRunsOnAStackOfTheDefaultSizeBelowAGuard)
{
    const ThreadFacts plain = factsOfAPlainThread();
    const ThreadFacts own = probed();
    EXPECT_EQ(own.stackBytes, plain.stackBytes);
    // A kept stack, when an earlier test of this process enabled them, lies
    // above the pool's guard, which the C library does not know of.
    const ThreadStacks::Stack last = ThreadStacks::take();
    if (last && last.base() == own.stackAddress)
        EXPECT_EQ(own.guardBytes, 0u);
    else
        EXPECT_EQ(own.guardBytes, ThreadStacks::guardBytes);
}

namespace {

// The scheduling a test thread runs under before it starts a raised thread.
struct SchedulingCase {
    const char* name;
    int policy;
    int nice;
    // Whether the thread may not raise a priority: without CAP_SYS_NICE, and
    // with the process's RLIMIT_NICE at 0.
    bool raiseRefused;
};

void PrintTo(const SchedulingCase& scheduling, std::ostream* out)
{
    *out << scheduling.name;
}

// Names a parameterised test after its case.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Whether the system lets this process raise a thread, tried on one.
bool mayRaise()
{
    bool allowed = false;
    std::thread([&] { allowed = setpriority(PRIO_PROCESS, gettid(), -1) == 0; }).join();
    return allowed;
}

// Takes CAP_SYS_NICE from the calling thread's effective capabilities, and
// from the threads it starts.
void dropNiceCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    syscall(SYS_capset, &header, data);
}

// Runs the probe, raised, from a thread that runs as the case says; false
// when the system would not let that thread run so (a nice value below the
// process's own needs the right to raise).
bool raisedUnder(const SchedulingCase& scheduling, Probe& probe)
{
    probe.raisePriority();
    bool arranged = false;
    std::thread([&] {
        const sched_param none{};
        arranged = sched_setscheduler(0, scheduling.policy, &none) == 0
                   && setpriority(PRIO_PROCESS, gettid(), scheduling.nice) == 0;
        if (!arranged)
            return;
        if (scheduling.raiseRefused)
            dropNiceCapability();
        probe.start();
        probe.join();
    }).join();
    return arranged;
}

class AbstractThreadSchedulingTest : public ::testing::TestWithParam<SchedulingCase> {};

} // namespace

// A raised thread runs ahead of the process only where the process runs
// SCHED_OTHER at nice 0 and may raise it; a thread that it starts, as the
// library may, runs as the process does. Elsewhere both keep what the system
// gave them, the reset-on-fork mark too.
TEST_P(AbstractThreadSchedulingTest, ARaisedThreadAndTheThreadsItStartsKeepThePolicyTheyWereGiven)
{
    const SchedulingCase& scheduling = GetParam();
    // With a soft RLIMIT_NICE of 0, no thread without CAP_SYS_NICE may lower
    // its nice value.
    std::optional<SoftLimit> noRaise;
    if (scheduling.raiseRefused)
        noRaise.emplace(RLIMIT_NICE, 0);
    Probe probe;
    if (!raisedUnder(scheduling, probe))
        GTEST_SKIP() << "this process may not run a thread at nice " << scheduling.nice;
    noRaise.reset();
    const bool raises = scheduling.policy == SCHED_OTHER && scheduling.nice == 0 && !scheduling.raiseRefused
                        && mayRaise();
    if (raises) {
        EXPECT_EQ(probe.own.policy, SCHED_OTHER | SCHED_RESET_ON_FORK);
        EXPECT_EQ(probe.own.nice, -AbstractThread::raisedNiceSteps);
    } else {
        EXPECT_EQ(probe.own.policy, scheduling.policy) << "left as it was, without the reset-on-fork mark";
        EXPECT_EQ(probe.own.nice, scheduling.nice);
    }
    EXPECT_EQ(probe.started.policy, scheduling.policy);
    EXPECT_EQ(probe.started.nice, scheduling.nice);
}

INSTANTIATE_TEST_SUITE_P(Policies, AbstractThreadSchedulingTest,
                         ::testing::Values(SchedulingCase{"OtherAtNiceZero", SCHED_OTHER, 0, false},
                                           SchedulingCase{"OtherWithoutTheRightToRaise", SCHED_OTHER, 0, true},
                                           SchedulingCase{"OtherAtNiceFive", SCHED_OTHER, 5, false},
                                           SchedulingCase{"Batch", SCHED_BATCH, 0, false},
                                           SchedulingCase{"Idle", SCHED_IDLE, 0, false}),
                         caseName<SchedulingCase>);

namespace {

constexpr size_t kDeepFrameBytes = 2u << 20;

// This process's resident memory, in bytes.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// A frame of that many bytes, every page of it written, as a library call
// that keeps a large buffer on the stack has; the sum of what it wrote.
[[gnu::noinline]] unsigned touchAFrame(size_t bytes)
{
    volatile char* frame = static_cast<char*>(alloca(bytes));
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    unsigned sum = 0;
    for (size_t at = 0; at < bytes; at += page) {
        frame[at] = 1;
        sum += frame[at];
    }
    return sum;
}

// Runs a deep frame, and records where and what the process held then.
class DeepFrame : public AbstractThread {
public:
    explicit DeepFrame(size_t bytes)
        : m_bytes(bytes)
    {
    }
    ~DeepFrame() override { join(); }
    unsigned pagesWritten = 0;
    size_t residentWithTheFrame = 0;
    const void* stack = nullptr;

protected:
    void run() override
    {
        stack = factsOfThisThread().stackAddress;
        pagesWritten = touchAFrame(m_bytes);
        residentWithTheFrame = residentBytes();
    }

private:
    const size_t m_bytes;
};

} // namespace

// A library call that needs 2 MiB of stack runs on a kept stack; what it
// touched goes back to the system once its thread has ended, and the stack
// is kept for the next thread.
TEST(AbstractThreadTest, AFrameOf2MiBRunsOnAKeptStackWhosePagesGoBackAsItsThreadEnds)
{
    AbstractThread::keepStacks(kStacks);
    probed(); // the pool's first chunk and its own thread
    const size_t before = residentBytes();
    DeepFrame deep(kDeepFrameBytes);
    deep.start();
    deep.join();
    EXPECT_EQ(deep.pagesWritten, kDeepFrameBytes / size_t(sysconf(_SC_PAGESIZE)));
    EXPECT_GE(deep.residentWithTheFrame, before + kDeepFrameBytes * 3 / 4) << "the frame was resident";
    EXPECT_TRUE(eventually([&] { return residentBytes() < before + kDeepFrameBytes / 4; }))
        << "the frame's pages given back";
    std::vector<ThreadStacks::Stack> taken;
    EXPECT_TRUE(eventually([&] {
        taken.push_back(ThreadStacks::take());
        return taken.back() && taken.back().base() == deep.stack;
    })) << "the stack kept for the next thread";
}

namespace {

struct StackCase {
    const char* name;
    bool kept;
};

void PrintTo(const StackCase& stack, std::ostream* out)
{
    *out << stack.name;
}

class AbstractThreadStackDeathTest : public ::testing::TestWithParam<StackCase> {};

} // namespace

// A frame that reaches past the stack, its pages probed from the top as the
// compiler's stack-clash protection does, faults at the guard below it, on a
// kept stack and on one of the thread's own.
TEST_P(AbstractThreadStackDeathTest, AFramePastTheStackFaultsAtItsGuard)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [kept = GetParam().kept] {
        if (kept)
            AbstractThread::keepStacks(kStacks);
        DeepFrame deep(ThreadStacks::stackBytes() + 2 * ThreadStacks::guardBytes);
        deep.start();
        deep.join();
        std::fprintf(stderr, "the frame ran\n");
        std::_Exit(0);
    };
    EXPECT_DEATH(run(), "");
}

INSTANTIATE_TEST_SUITE_P(Stacks, AbstractThreadStackDeathTest,
                         ::testing::Values(StackCase{"Kept", true}, StackCase{"OwnStack", false}), caseName<StackCase>);

namespace {

// Told once its object's destructor has returned on its own thread.
std::promise<void> g_selfDeleted;

// Ends its own object.
class SelfDeleting : public AbstractThread {
protected:
    void run() override
    {
        delete this;
        g_selfDeleted.set_value();
    }
};

} // namespace

// Nothing can join a thread whose object its own thread destroyed, and the
// thread still uses the object: the process ends at once, with a line.
TEST(AbstractThreadDeathTest, AnObjectDestroyedOnItsOwnThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        (new SelfDeleting)->start();
        g_selfDeleted.get_future().wait();
        std::_Exit(0);
    };
    EXPECT_DEATH(run(), "AbstractThread destroyed on its own thread");
}
