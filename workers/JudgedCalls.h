#pragma once

#include <cstdint>
#include <vector>

#include "workers/LibraryCalls.h"

// Shorter forms of the judged library calls that the oscilloscope worker
// makes by the dozen.

// function(arguments...), judged at once.
template <typename Function, typename... Arguments>
auto judgedCall(Function function, Arguments... arguments)
{
    return judged([&] { return function(arguments...); });
}

// An array in two judged calls: call(nullptr, 0) answers the count n, then
// call(buffer, n) fills n entries. With n = 0 no second call is made.
template <typename T, typename Call>
std::vector<T> judgedArray(Call call)
{
    const uint32_t n = judged([&] { return call(nullptr, 0); });
    std::vector<T> values(n);
    if (n != 0)
        judged([&] { return call(values.data(), n); });
    return values;
}
