#pragma once

#include <cstdint>

// An event object that threads signal each other with, built on an eventfd.
// Manual-reset events stay signalled (the descriptor readable) for every
// waiter until reset; auto-reset events are consumed by the wait that sees
// them. The descriptor is what event loops wait on and what the instrument
// library is handed to signal.
class Event {
public:
    // The wait time that stands for "no time-out".
    static constexpr uint32_t infinite = 0xFFFFFFFF;

    explicit Event(bool autoReset = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int handle() const { return m_fd; }
    bool isAutoReset() const { return m_autoReset; }

    void set();
    void reset();

    // Waits up to the given seconds: 1 when signalled, 0 on time-out, -1 on a
    // failure. A negative or NaN time waits without time-out.
    int wait(double seconds);

    // The wait in milliseconds for a time in seconds: infinite for a negative
    // or NaN time, rounded up to whole milliseconds (0.0001 s waits 1 ms, 0
    // does not wait), and at most 0xFFFFFFFE ms, the longest finite wait.
    static uint32_t waitMilliseconds(double seconds);

private:
    int m_fd;
    bool m_autoReset;
};
