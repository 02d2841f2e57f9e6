#pragma once

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// The time since the object was made.
class Stopwatch {
public:
    Stopwatch() : start_(Clock::now()) {}

    double seconds() const;
    double milliseconds() const;
    double microseconds() const;

private:
    Clock::time_point start_;
};

} // namespace bench
