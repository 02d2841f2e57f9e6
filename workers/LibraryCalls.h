#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/LibraryStatus.h"

// Forms of instrument-library calls that the workers make again and again.
// Each `call` is a small lambda around one library function.

// Makes the call and judges its status at once.
template <typename Call>
auto judged(Call call)
{
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        LibQorvan::checkLastStatus();
    } else {
        auto result = call();
        LibQorvan::checkLastStatus();
        return result;
    }
}

// A judged call whose "not supported" answer counts as 0: the version and
// calibration-date fields of the device records.
template <typename Call>
auto judgedOrZeroWhenNotSupported(Call call) -> decltype(call())
{
    try {
        return judged(call);
    } catch (const LibQorvan::NotSupportedException&) {
        return 0;
    }
}

// A text in two judged calls: call(nullptr, 0) answers the length n, then
// call(buffer, n + 1) fills a buffer of n + 1 bytes; the text ends at its
// first NUL.
template <typename Call>
std::string judgedText(Call call)
{
    const uint32_t n = judged([&] { return call(nullptr, 0); });
    std::string text(static_cast<size_t>(n) + 1, '\0');
    judged([&] { return call(text.data(), n + 1); });
    text.resize(std::strlen(text.c_str()));
    return text;
}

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
