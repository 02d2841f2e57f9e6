/*
 * Passes the library's buffer-and-count call to judgedArray, which turns its answers into a vector
 * of doubles.
 */
#include "workers/AmplitudeRanges.h"

#include "instrument/libqorvan.h"
#include "workers/LibraryCalls.h"

std::vector<double> amplitudeRanges(uint32_t generatorHandle)
{
    return judgedArray<double>(
        [generatorHandle](double* buffer, uint32_t count) { return GenGetAmplitudeRanges(generatorHandle, buffer, count); });
}
