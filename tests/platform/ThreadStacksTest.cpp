// Stacks kept mapped between the threads that run on them.
#include "platform/AbstractThread.h"
#include "platform/ThreadStacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

constexpr size_t kStackBytes = 256 * 1024;
// More than a server of 4096 connections runs threads beside them.
constexpr size_t kStacks = 5200;

bool within(const ThreadStacks::Stack& stack, const void* where)
{
    const char* base = static_cast<const char*>(stack.base());
    return where >= base && where < base + stack.size();
}

// Records where its stack lies.
class Probe : public AbstractThread {
public:
    ~Probe() override { join(); }
    std::atomic<const void*> where{nullptr};

protected:
    void run() override
    {
        const int local = 0;
        where.store(&local);
    }
};

void* returnAtOnce(void*)
{
    return nullptr;
}

} // namespace

TEST(ThreadStacksTest, AJoinedThreadsStackWaitsForTheNextThread)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers follow the C library's own stacks";
#endif
    ThreadStacks::enable(kStackBytes, kStacks);
    Probe first;
    first.start();
    first.join();
    ASSERT_EQ(ThreadStacks::kept(), 1u);
    Probe second;
    second.start();
    EXPECT_EQ(ThreadStacks::kept(), 0u) << "the second thread runs on the kept stack";
    second.join();
    EXPECT_EQ(second.where.load(), first.where.load());
    const ThreadStacks::Stack stack = ThreadStacks::take();
    ASSERT_TRUE(stack);
    EXPECT_TRUE(within(stack, first.where.load()));
    EXPECT_GE(stack.size(), kStackBytes);
}

// Every thread up to the count asked runs on a kept stack: beyond it the C
// library maps one for each thread, and unmaps it as it ends.
TEST(ThreadStacksTest, AsManyStacksAreKeptAsAsked)
{
    ThreadStacks::enable(kStackBytes, kStacks);
    std::vector<ThreadStacks::Stack> taken;
    for (size_t i = 0; i < kStacks; ++i) {
        taken.push_back(ThreadStacks::take());
        ASSERT_TRUE(taken.back()) << "stack " << i << " of " << kStacks;
    }
    EXPECT_FALSE(ThreadStacks::take());
}

// A thread that overruns its stack meets the guard page below it, not the
// stack of another thread.
TEST(ThreadStacksDeathTest, TheGuardPageLiesBelowEachStack)
{
    ThreadStacks::enable(kStackBytes, kStacks);
    const ThreadStacks::Stack stack = ThreadStacks::take();
    ASSERT_TRUE(stack);
    static_cast<volatile char*>(stack.base())[0] = 1;
    EXPECT_DEATH(static_cast<volatile char*>(stack.base())[-1] = 1, "");
}

TEST(ThreadStacksTest, TheStackOfAThreadNobodyJoinsIsKeptOnceItHasReturned)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer keeps more of its own on a thread's stack than these stacks hold";
#endif
    ThreadStacks::enable(kStackBytes, kStacks);
    ThreadStacks::Stack stack = ThreadStacks::take();
    ASSERT_TRUE(stack);
    const void* base = stack.base();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack.base(), stack.size()), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, returnAtOnce, nullptr), 0);
    pthread_attr_destroy(&attributes);
    ThreadStacks::orphan(thread, std::move(stack));

    // Until it has returned, others are mapped; they are held here, so that
    // none of them is taken twice.
    std::vector<ThreadStacks::Stack> others;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        ThreadStacks::Stack next = ThreadStacks::take();
        ASSERT_TRUE(next);
        if (next.base() == base)
            return;
        others.push_back(std::move(next));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the stack was not kept";
}
