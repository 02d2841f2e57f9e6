#include "workers/AmplitudeRanges.h"

#include "instrument/libqorvan.h"
#include "workers/LibraryCalls.h"

std::vector<double> amplitudeRanges(uint32_t generatorHandle)
{
    const uint32_t count = judged([&] { return GenGetAmplitudeRanges(generatorHandle, nullptr, 0); });
    std::vector<double> ranges(count);
    if (count != 0)
        judged([&] { return GenGetAmplitudeRanges(generatorHandle, ranges.data(), count); });
    return ranges;
}
