// Stacks kept mapped between the threads that run on them, mapped a chunk at
// a time as they are taken.
#include "platform/AbstractLog.h"
#include "platform/AbstractThread.h"
#include "platform/Log.h"
#include "platform/Sanitizers.h"
#include "platform/ThreadStacks.h"
#include "tests/platform/Eventually.h"
#include "tests/support/SoftLimit.h"

#include <gtest/gtest.h>

#include <alloca.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// More than a server of 4096 connections runs threads beside them.
constexpr size_t kStacks = 5200;

// The address space of a chunk of stacks as the pool maps it first.
uint64_t chunkBytes()
{
    return ThreadStacks::stacksPerChunk * (ThreadStacks::stackBytes() + ThreadStacks::guardBytes);
}

bool within(const ThreadStacks::Stack& stack, const void* where)
{
    const char* base = static_cast<const char*>(stack.base());
    return where >= base && where < base + stack.size();
}

// This process's address space, in bytes.
uint64_t addressSpace()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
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

// A frame larger than the stack and the guard below it, its lowest byte
// written: without probes it would land in the stack below the guard.
[[gnu::noinline]] void writeAFrameBelowTheStack()
{
    volatile char* lowest = static_cast<char*>(alloca(ThreadStacks::stackBytes() + 2 * ThreadStacks::guardBytes));
    lowest[0] = 1;
}

void* runTheLargeFrame(void*)
{
    writeAFrameBelowTheStack();
    return nullptr;
}

// Runs the function on a thread of its own on that stack, and joins it.
void runOn(const ThreadStacks::Stack& stack, void* (*function)(void*))
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.base(), stack.size());
    pthread_t thread;
    if (pthread_create(&thread, &attributes, function, nullptr) == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Two stacks taken one after the other, so that in a fresh pool the lower
// lies directly below the guard of the upper.
struct Neighbours {
    ThreadStacks::Stack first = ThreadStacks::take();
    ThreadStacks::Stack second = ThreadStacks::take();

    const ThreadStacks::Stack& upper() const { return first.base() > second.base() ? first : second; }
};

// Writes what it is given into the transcript of a run.
class TranscriptLog : public AbstractLog {
public:
    explicit TranscriptLog(std::string& transcript)
        : m_transcript(transcript)
    {
    }

protected:
    void write(int level, const std::string& text) override
    {
        m_transcript += std::string(levelTag(level)) + text + "\n";
    }

private:
    std::string& m_transcript;
};

// While it lives, this process's address space may grow by about 2 MiB:
// less than a chunk of stacks.
class AddressSpaceCapped : public SoftLimit {
public:
    AddressSpaceCapped()
        : SoftLimit(RLIMIT_AS, addressSpace() + (2u << 20))
    {
    }
};

bool addressSpaceReaches(uint64_t bytes)
{
    return eventually([bytes] { return addressSpace() >= bytes; });
}

// A stack of the pool, taken again until one is kept: the last ones may
// still be on their way.
ThreadStacks::Stack takeOnceKept()
{
    ThreadStacks::Stack stack;
    eventually([&stack] { return bool(stack = ThreadStacks::take()); });
    return stack;
}

} // namespace

// A joined thread's stack is kept for the next threads: before any other
// kept stack, once the pool's own thread has released its pages (meanwhile
// others serve), whatever that thread has mapped meanwhile.
TEST(ThreadStacksTest, AJoinedThreadsStackWaitsForTheNextThread)
{
    AbstractThread::keepStacks(kStacks);
    Probe first;
    first.start();
    first.join();
    std::vector<ThreadStacks::Stack> taken;
    const bool found = eventually([&] {
        taken.push_back(ThreadStacks::take());
        return taken.back() && within(taken.back(), first.where.load());
    });
    ASSERT_TRUE(found) << "the stack given back is kept";
    EXPECT_EQ(taken.back().size(), ThreadStacks::stackBytes());
    EXPECT_LE(taken.size(), 4 * ThreadStacks::stacksPerChunk) << "taken again before the stacks never used";
}

// Enabling maps nothing; the first stack taken maps one chunk, and the pool's
// thread one more ahead, not the address space of every stack allowed.
TEST(ThreadStacksTest, StacksAreMappedAChunkAtATimeAsTheyAreTaken)
{
    const uint64_t before = addressSpace();
    ThreadStacks::enable(kStacks);
    EXPECT_LT(addressSpace(), before + chunkBytes()) << "enabled";
    const ThreadStacks::Stack stack = ThreadStacks::take();
    ASSERT_TRUE(stack);
    ASSERT_TRUE(addressSpaceReaches(before + 2 * chunkBytes())) << "a chunk mapped ahead";
    EXPECT_LT(addressSpace(), before + 3 * chunkBytes()) << "one stack taken";
}

// Once less than a chunk is kept, the pool's own thread maps the next chunk,
// so that the next thread started finds a stack ready.
TEST(ThreadStacksTest, TheNextChunkIsMappedAheadWhenLessThanAChunkIsKept)
{
    constexpr size_t chunk = ThreadStacks::stacksPerChunk;
    const uint64_t start = addressSpace();
    ThreadStacks::enable(kStacks);
    std::vector<ThreadStacks::Stack> taken;
    taken.push_back(ThreadStacks::take());
    ASSERT_TRUE(addressSpaceReaches(start + 2 * chunkBytes()));
    const uint64_t before = addressSpace();
    // The last of these leaves less than a chunk kept.
    for (size_t i = 0; i < chunk; ++i)
        taken.push_back(ThreadStacks::take());
    ASSERT_TRUE(addressSpaceReaches(before + chunkBytes())) << "a third chunk";
    EXPECT_LT(addressSpace(), before + 2 * chunkBytes());
}

// Every thread up to the count asked runs on a kept stack: beyond it the C
// library maps one for each thread, and unmaps it as it ends. The stacks
// given back serve again without a further mapping of a stack.
TEST(ThreadStacksTest, AsManyStacksAreKeptAsAsked)
{
    ThreadStacks::enable(kStacks);
    std::vector<ThreadStacks::Stack> taken;
    for (size_t i = 0; i < kStacks; ++i) {
        taken.push_back(takeOnceKept());
        ASSERT_TRUE(taken.back()) << "stack " << i << " of " << kStacks;
    }
    EXPECT_FALSE(ThreadStacks::take());
    const uint64_t mapped = addressSpace();
    taken.clear();
    for (size_t i = 0; i < kStacks; ++i) {
        taken.push_back(takeOnceKept());
        ASSERT_TRUE(taken.back()) << "stack " << i << " given back";
    }
    EXPECT_FALSE(ThreadStacks::take());
    // Nothing of a stack's size is mapped again; the allocator (under
    // AddressSanitizer, 64 KiB at a time) may map its own meanwhile.
    EXPECT_LT(addressSpace(), mapped + ThreadStacks::stackBytes());
}

// A chunk that cannot be mapped leaves the thread to a stack of its own and
// is told once, until a chunk has been mapped again.
TEST(ThreadStacksDeathTest, AChunkThatCannotBeMappedIsToldOnceUntilOneIsMapped)
{
    if (Sanitizers::address || Sanitizers::thread)
        GTEST_SKIP() << "the sanitizers need address space beyond any cap";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        std::string transcript;
        TranscriptLog log(transcript);
        g_log = &log;
        g_logLevel = LogLevelWarning;
        const auto take = [&](size_t count) {
            std::vector<ThreadStacks::Stack> taken;
            for (size_t i = 0; i < count; ++i) {
                taken.push_back(ThreadStacks::take());
                if (!taken.back()) {
                    transcript += "empty\n";
                    return taken;
                }
            }
            transcript += "taken " + std::to_string(count) + "\n";
            return taken;
        };
        ThreadStacks::enable(kStacks);
        {
            const AddressSpaceCapped capped;
            take(1);
            take(1);
        }
        const std::vector<ThreadStacks::Stack> chunk = take(ThreadStacks::stacksPerChunk);
        {
            // Whatever the pool's thread mapped ahead first, then none.
            const AddressSpaceCapped capped;
            const std::vector<ThreadStacks::Stack> rest = take(kStacks);
        }
        g_log = nullptr;
        std::fputs(transcript.c_str(), stderr);
        std::_Exit(0);
    };
    const std::string told = "\\[warning\\] Thread stacks could not be reserved: Cannot allocate memory; "
                             "threads take stacks of their own\n";
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "^" + told + "empty\nempty\ntaken " + std::to_string(ThreadStacks::stacksPerChunk) + "\n" + told
                    + "empty\n$");
}

// A thread that overruns its stack meets the guard below it, over the
// guard's whole extent, not the stack of another thread.
TEST(ThreadStacksDeathTest, TheGuardLiesBelowEachStack)
{
    ThreadStacks::enable(kStacks);
    const Neighbours stacks;
    ASSERT_TRUE(stacks.first && stacks.second);
    volatile char* base = static_cast<volatile char*>(stacks.upper().base());
    base[0] = 1;
    for (const size_t below : {size_t{1}, ThreadStacks::guardBytes / 2, ThreadStacks::guardBytes})
        EXPECT_DEATH(base[-std::ptrdiff_t(below)] = 1, "") << below << " bytes below";
}

// A frame that reaches past the stack and its guard, its lowest byte written
// first, faults rather than writes into the stack below.
TEST(ThreadStacksDeathTest, AFrameLargerThanTheGuardFaultsInsteadOfWritingBelow)
{
    ThreadStacks::enable(kStacks);
    const Neighbours stacks;
    ASSERT_TRUE(stacks.first && stacks.second);
    EXPECT_DEATH(runOn(stacks.upper(), runTheLargeFrame), "");
}
