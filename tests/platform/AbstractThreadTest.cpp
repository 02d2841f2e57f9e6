// The stacks the server's own threads run on, and what the threads they
// start get: the C library's default stack and the process's priority.
#include "platform/AbstractThread.h"
#include "platform/Sanitizers.h"
#include "platform/ThreadStacks.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <future>
#include <thread>

namespace {

// As many as the server keeps for its caps, and a few more.
constexpr size_t kStacks = 5200;

// What a thread runs on and at.
struct ThreadFacts {
    const void* stackAddress = nullptr;
    size_t stackBytes = 0;
    size_t guardBytes = 0;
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
    if (Sanitizers::largeFrames)
        EXPECT_EQ(probe.own.stackBytes, before.stackBytes);
    else
        EXPECT_EQ(probe.own.stackBytes, AbstractThread::stackBytes) << "a kept stack";
}

// A raised thread runs ahead of the process where that is allowed, and a
// thread that it starts, as the library may, runs at the process's priority.
TEST(AbstractThreadTest, ARaisedThreadStartsItsThreadsAtTheProcesssPriority)
{
    const int process = getpriority(PRIO_PROCESS, getpid());
    Probe probe;
    probe.raisePriority();
    probe.start();
    probe.join();
    EXPECT_EQ(probe.started.nice, process);
    // Whether the system lets this process raise a thread, tried on one.
    bool mayRaise = false;
    std::thread([&] { mayRaise = setpriority(PRIO_PROCESS, gettid(), process - 1) == 0; }).join();
    if (process == 0 && mayRaise)
        EXPECT_EQ(probe.own.nice, -AbstractThread::raisedNiceSteps);
    else
        EXPECT_EQ(probe.own.nice, process) << "left as it was";
}

// Without a kept stack (the pool off, as in a process that runs no server),
// the thread's own attributes give it a small stack below a large guard.
TEST(AbstractThreadTest, OneOfTheseRunsOnASmallStackOfItsOwnBelowAGuard)
{
    const ThreadFacts plain = factsOfAPlainThread();
    const ThreadFacts own = probed();
    if (Sanitizers::largeFrames) {
        EXPECT_EQ(own.stackBytes, plain.stackBytes);
        EXPECT_EQ(own.guardBytes, plain.guardBytes);
        return;
    }
    EXPECT_EQ(own.stackBytes, AbstractThread::stackBytes);
    // A kept stack, when an earlier test of this process enabled them, lies
    // above the pool's guard, which the C library does not know of.
    const ThreadStacks::Stack last = ThreadStacks::take();
    if (last && last.base() == own.stackAddress)
        EXPECT_EQ(own.guardBytes, 0u);
    else
        EXPECT_EQ(own.guardBytes, ThreadStacks::guardBytes);
}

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
