#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the run as a finding when the condition does not hold: libFuzzer keeps
// the input, and the replay of a corpus fails.
inline void fuzzCheck(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}
