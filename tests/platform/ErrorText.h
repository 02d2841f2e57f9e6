#pragma once

#include <functional>
#include <string>

// The message of the exception of type E that call throws, or "no exception".
// Another exception type passes through and fails the test.
template <typename E>
std::string errorTextOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    return "no exception";
}
