/*
 * Checks Timer through the descriptor its handle() gives, which becomes readable once the timer
 * expires. Tests set an interval or a one-off delay, start the timer and poll: a zero timeout asks
 * for the present state, the long deadline waits for an expiry. Lower bounds on elapsed time are
 * exact, while upper bounds leave room for a slow machine.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <poll.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Polling reads nothing from the descriptor, so asking does not clear the signal and a test may
// ask twice. A timeout and a failed poll both answer false.
bool isSignalled(const Timer& timer, int milliseconds = 0)
{
    pollfd entry{timer.handle(), POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN);
}

// Generous enough for a loaded machine; only reached when something is wrong.
constexpr int deadline = 10000;

TEST(TimerTest, HoldsIntervalAndDueTime)
{
    const Timer timer(30.0);
    // The interval is kept in milliseconds, the due time in 100 ns units, negative for a relative
    // time: 30 s gives 30 * 10^7 = 300000000. The fraction is dropped, 123.456789 becoming 123.
    EXPECT_EQ(timer.interval(), 30000.0);
    EXPECT_EQ(timer.dueTime(), -300000000);
    EXPECT_EQ(Timer(1.23456789e-5).dueTime(), -123);
}

TEST(TimerTest, RefusesAnIntervalItCannotCount)
{
    // 9.2e11 s would be 9.2e18 units, already refused although a signed 64-bit count reaches about
    // 9.22e18; 9.1e11 s is still accepted.
    const double refused[] = {std::nan(""), INFINITY, -INFINITY, 9.2e11, -9.2e11, 1e300};
    for (const double seconds : refused)
        EXPECT_THROW(Timer timer(seconds), std::out_of_range) << seconds;
    EXPECT_EQ(Timer(9.1e11).dueTime(), -9100000000000000000);
    EXPECT_EQ(Timer(-9.1e11).dueTime(), 9100000000000000000);
}

TEST(TimerTest, InactiveUntilStarted)
{
    Timer timer(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(isSignalled(timer));
}

TEST(TimerTest, RestartMovesTheExpiry)
{
    Timer timer(0.3);
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The clock is read before start(), so the time measured covers the whole wait. Had the first
    // start still counted, the expiry would come about 150 ms after this point.
    const auto restarted = Clock::now();
    timer.start();
    ASSERT_TRUE(isSignalled(timer, deadline));
    // Never fires before a whole interval after the last start.
    EXPECT_GE(Clock::now() - restarted, std::chrono::milliseconds(300));
}

TEST(TimerTest, StaysSignalledUntilStartedAgain)
{
    Timer timer(0.3);
    timer.start();
    ASSERT_TRUE(isSignalled(timer, deadline));
    EXPECT_TRUE(isSignalled(timer));
    timer.start();
    EXPECT_FALSE(isSignalled(timer));
    EXPECT_TRUE(isSignalled(timer, deadline));
}

TEST(TimerTest, StoppedTimerThatFiredStaysSignalled)
{
    Timer timer(0.05);
    timer.start();
    ASSERT_TRUE(isSignalled(timer, deadline));
    timer.stop();
    EXPECT_TRUE(isSignalled(timer));
    timer.start();
    EXPECT_TRUE(isSignalled(timer, deadline));
}

TEST(TimerTest, StoppedTimerDoesNotFire)
{
    Timer timer(0.05);
    timer.start();
    timer.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(isSignalled(timer));
}

TEST(TimerTest, ZeroOrNegativeIntervalFiresAtOnce)
{
    for (const double seconds : {0.0, -5.0}) {
        Timer timer(seconds);
        timer.start();
        EXPECT_TRUE(isSignalled(timer, deadline)) << seconds;
    }
}

// The first expiry after the time given, not the interval; none at all or a
// negative time is due at once. Either way the signal of an earlier expiry
// is cleared first.
TEST(TimerTest, StartInFiresAfterTheTimeGiven)
{
    // An interval far beyond the 0.2 s delay lets the upper bound show which of the two was used.
    Timer timer(30.0);
    const auto started = Clock::now();
    timer.startIn(0.2);
    EXPECT_FALSE(isSignalled(timer));
    ASSERT_TRUE(isSignalled(timer, deadline));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    for (const double seconds : {0.0, -1.0}) {
        timer.startIn(seconds);
        EXPECT_TRUE(isSignalled(timer, deadline)) << seconds;
    }
    timer.startIn(30.0);
    EXPECT_FALSE(isSignalled(timer, 50));
}

} // namespace
