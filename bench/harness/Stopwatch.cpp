/*
 * Subtracts the start from the steady clock, keeping fractions of the unit; a reading neither
 * stops nor restarts the watch.
 */
#include "bench/harness/Stopwatch.h"

namespace bench {

double Stopwatch::seconds() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

double Stopwatch::milliseconds() const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

double Stopwatch::microseconds() const
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start_).count();
}

} // namespace bench
