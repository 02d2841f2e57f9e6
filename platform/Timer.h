#pragma once

#include <cstdint>

// A periodic timer on a timerfd (CLOCK_MONOTONIC). Once the interval has
// passed after a start the descriptor is readable ("signalled") and stays so
// until the next start: event loops never read it, so the timer behaves as a
// manual-reset timer and every timer callback re-arms its timer first.
class Timer {
public:
    // std::out_of_range for a NaN interval or one of 9.2e11 seconds or more
    // either way.
    explicit Timer(double seconds);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    int handle() const { return m_fd; }
    // The interval in milliseconds: 1000 x the seconds given.
    double interval() const { return m_interval; }
    // The due time in 100-nanosecond units, negative for "relative to the
    // moment of arming": -(seconds x 10,000,000), truncated toward zero.
    int64_t dueTime() const { return m_dueTime; }

    // Re-arms from now and clears the signal: the timer becomes signalled the
    // interval after this call and then with that period.
    void start();
    void restart() { start(); }
    // The same, but the first expiry comes the given seconds from now (at
    // once for 0 or less): for an owner that waits out the rest of an
    // interval that began earlier.
    void startIn(double seconds);
    // Disarms; a timer that has already fired stays signalled until the next
    // start.
    void stop();

private:
    void startAfter(double nanoseconds);
    void arm(int64_t firstNanoseconds, int64_t periodNanoseconds);

    int m_fd;
    double m_interval;
    int64_t m_dueTime;
};
