/*
 * Checks the order, cancelling and stopping of a scheduler that runs delayed tasks on its own
 * thread. Tasks append numbers to a Record under its mutex, and the test thread blocks in waitFor
 * until enough have arrived. The first three tests stop the scheduler before they read the list
 * without the lock.
 */
#include "simulator/Scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using qvsim::Scheduler;

namespace {

// What the tasks of one test did, in order.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ran;

    // The task keeps a pointer to this Record, so the Record must outlive the scheduler; the tests
    // declare it first for that reason.
    Scheduler::Task add(int value)
    {
        return [this, value] {
            std::lock_guard lock(mutex);
            ran.push_back(value);
            changed.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        // The limit turns a lost task into a failed assertion instead of a hang.
        return changed.wait_for(lock, 30s, [&] { return ran.size() >= count; });
    }
};

} // namespace

TEST(SchedulerTest, RunsTasksInTheOrderOfTheirTimeAndSkipsCancelledOnes)
{
    Record record;
    Scheduler scheduler;
    scheduler.after(60ms, record.add(3));
    const uint64_t cancelled = scheduler.after(40ms, record.add(99));
    scheduler.after(20ms, record.add(2));
    scheduler.after(0ms, record.add(1));
    scheduler.cancel(cancelled);
    // Had the 40 ms task run, it would be the third entry, ahead of the 60 ms one, and the
    // comparison would fail.
    ASSERT_TRUE(record.waitFor(3));
    scheduler.stop();
    EXPECT_EQ(record.ran, (std::vector<int>{1, 2, 3}));
}

TEST(SchedulerTest, CancellingTheTaskTheThreadWaitsForWakesItForTheNextOne)
{
    Record record;
    Scheduler scheduler;
    const uint64_t waitedFor = scheduler.after(1h, record.add(99));
    // Let the thread wait for that task's time before it goes.
    std::this_thread::sleep_for(10ms);
    scheduler.cancel(waitedFor);
    scheduler.after(0ms, record.add(1));
    // waitFor gives up after 30 s, so a thread still sleeping towards the one-hour task fails
    // here.
    ASSERT_TRUE(record.waitFor(1));
    scheduler.stop();
    EXPECT_EQ(record.ran, (std::vector<int>{1}));
}

TEST(SchedulerTest, StopDropsWhatHasNotStartedAndRefusesNewTasks)
{
    Record record;
    Scheduler scheduler;
    scheduler.after(1h, record.add(1));
    scheduler.stop();
    EXPECT_EQ(scheduler.after(0ms, record.add(2)), 0u);
    EXPECT_TRUE(record.ran.empty());
}

TEST(SchedulerTest, ATaskMayScheduleMoreAndStopItsOwnScheduler)
{
    Record record;
    auto scheduler = std::make_unique<Scheduler>();
    Scheduler* self = scheduler.get();
    scheduler->after(0ms, [&, self] {
        // Scheduled before the outer task records 1, yet expected second: the inner task can start
        // only once the outer one has left the scheduler's thread.
        self->after(0ms, [&, self] {
            record.add(2)();
            self->stop();
        });
        record.add(1)();
    });
    ASSERT_TRUE(record.waitFor(2));
    EXPECT_EQ(record.ran, (std::vector<int>{1, 2}));
}
