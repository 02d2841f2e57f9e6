// The priority a thread runs at, and what the threads it makes inherit.
#include "platform/AbstractThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using Priority = AbstractThread::Priority;

int niceOfThisThread()
{
    return getpriority(PRIO_PROCESS, gettid());
}

// Whether this process may raise a thread's priority (root, CAP_SYS_NICE or
// RLIMIT_NICE): tried on a thread of its own.
bool mayRaisePriority()
{
    bool raised = false;
    std::thread([&] { raised = setpriority(PRIO_PROCESS, gettid(), niceOfThisThread() - 1) == 0; }).join();
    return raised;
}

// Records its own nice value, that of a thread it makes, and that of a
// thread of the given priority that it starts.
class NiceProbe : public AbstractThread {
public:
    explicit NiceProbe(Priority inner = Priority::Inherited)
        : inner_(inner)
    {
    }
    ~NiceProbe() override { join(); }
    std::atomic<int> own{-100};
    std::atomic<int> child{-100};
    std::unique_ptr<NiceProbe> started;

protected:
    void run() override
    {
        own.store(niceOfThisThread());
        std::thread([this] { child.store(niceOfThisThread()); }).join();
        if (inner_ != Priority::Inherited) {
            started = std::make_unique<NiceProbe>();
            started->setPriority(inner_);
            started->start();
            started->join();
        }
    }

private:
    const Priority inner_;
};

} // namespace

TEST(AbstractThreadTest, AThreadRunsAtItsPriorityAndTheThreadsItMakesInheritIt)
{
    const int normal = getpriority(PRIO_PROCESS, getpid());
    ASSERT_EQ(niceOfThisThread(), normal) << "the test runs on the process's first thread";

    NiceProbe inherited;
    inherited.start();
    inherited.join();
    EXPECT_EQ(inherited.own.load(), normal);
    EXPECT_EQ(inherited.child.load(), normal);

    if (!mayRaisePriority())
        GTEST_SKIP() << "this process may not raise a priority";
    // Above normal; a normal thread that it starts runs at the process's
    // priority again, and what that one makes inherits it.
    NiceProbe above(Priority::Normal);
    above.setPriority(Priority::AboveNormal);
    above.start();
    above.join();
    const int raised = std::max(normal - AbstractThread::niceAboveNormal, -20);
    EXPECT_EQ(above.own.load(), raised);
    EXPECT_EQ(above.child.load(), raised) << "a thread it makes inherits its priority";
    ASSERT_TRUE(above.started);
    EXPECT_EQ(above.started->own.load(), normal);
    EXPECT_EQ(above.started->child.load(), normal);
    EXPECT_EQ(niceOfThisThread(), normal) << "the starting thread keeps its own";
}
