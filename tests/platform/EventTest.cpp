/*
 * Checks timed waiting on an event: the conversion of seconds into whole milliseconds, and the
 * cycle of set, wait and reset with manual and with automatic reset. A wait answers 1 when the
 * event is signalled and 0 when the time runs out. Each test builds its own Event, so no signal
 * carries over from one to the next.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(EventTest, WaitTimeIsRoundedUpAndBounded)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values round up, so 0.0011 s, which is 1.1 ms, becomes 2. The largest finite result is
    // 0xFFFFFFFE: 4294967.2945 s would round up to 4294967295 and is held one below that.
    const struct {
        double seconds;
        uint32_t milliseconds;
    } cases[] = {
        {-1.0, Event::infinite},       {-0.0005, Event::infinite}, {nan, Event::infinite},
        {-inf, Event::infinite},       {0.0, 0},                   {0.0001, 1},
        {0.0005, 1},                   {0.001, 1},                 {0.0011, 2},
        {1.5, 1500},                   {4294967.294, 4294967294},  {4294967.2945, 0xFFFFFFFE},
        {1e10, 0xFFFFFFFE},            {inf, 0xFFFFFFFE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Event::waitMilliseconds(c.seconds), c.milliseconds) << "seconds " << c.seconds;
}

TEST(EventTest, ZeroWaitAnswersAtOnce)
{
    Event event;
    EXPECT_EQ(event.wait(0.0), 0);
    event.set();
    EXPECT_EQ(event.wait(0.0), 1);
    // Manual reset: it stays signalled for every later wait.
    EXPECT_EQ(event.wait(0.0), 1);
    event.reset();
    EXPECT_EQ(event.wait(0.0), 0);
}

TEST(EventTest, ShortWaitLastsAtLeastOneMillisecond)
{
    Event event;
    const auto start = Clock::now();
    EXPECT_EQ(event.wait(0.0005), 0);
    // Without rounding up, half a millisecond would become a wait of 0 and return at once. Only
    // the lower bound is checked, as a busy system may wake the thread later.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1));
}

TEST(EventTest, NegativeAndNaNWaitUntilSignalled)
{
    for (const double seconds : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
        Event event;
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            event.set();
        });
        EXPECT_EQ(event.wait(seconds), 1);
        // The thread holds the event by reference, so it has to end before this round destroys the
        // event.
        setter.join();
    }
}

TEST(EventTest, AutoResetEventIsTakenByOneWait)
{
    Event event(true);
    event.set();
    EXPECT_EQ(event.wait(0.0), 1);
    EXPECT_EQ(event.wait(0.0), 0);
}

TEST(EventTest, SetTwiceNeedsOneReset)
{
    Event event;
    event.set();
    event.set();
    // The signal is a state and not a count: the second set adds nothing that a single reset would
    // leave behind.
    event.reset();
    EXPECT_EQ(event.wait(0.0), 0);
}

} // namespace
