#ifndef ZOLMA_TESTS_WORKERS_GENERATORCALLS_H
#define ZOLMA_TESTS_WORKERS_GENERATORCALLS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The test program defines the generator functions whose order and
// arguments the generator tests look at. Each records its call as text and
// forwards it to the simulated library; GenGetAmplitudeRange can be made to
// answer a range of the test's choosing.
namespace GeneratorCalls {

// One argument as a call's text shows it: integers in decimal, bools as 0 or
// 1, doubles with all their digits, buffer pointers as "null" or "buffer";
// a text as it stands (so a test writes "null" or "buffer" itself).
template <typename T>
std::string argument(T value)
{
    if constexpr (std::is_same_v<T, const char*>)
        return value;
    else if constexpr (std::is_pointer_v<T>)
        return value == nullptr ? "null" : "buffer";
    else if constexpr (std::is_same_v<T, bool>)
        return value ? "1" : "0";
    else if constexpr (std::is_floating_point_v<T>) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value);
        return text;
    } else
        return std::to_string(static_cast<uint64_t>(value));
}

// "GenSetFrequency 1000": the name and the arguments after the handle.
template <typename... Arguments>
std::string call(const char* name, Arguments... arguments)
{
    std::string text = name;
    ((text += " " + argument(arguments)), ...);
    return text;
}

// Forgets the calls and the range answer.
void reset();
// The calls since the last reset, in order.
std::vector<std::string> calls();
// The calls of that function since the last reset.
std::vector<std::string> callsOf(const std::string& name);
void setAmplitudeRangeAnswer(std::optional<double> range);

} // namespace GeneratorCalls

#endif
