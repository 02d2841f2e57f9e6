/*
 * Runs the callback and turns a std::exception that escapes it into exit status 1; other exception
 * types pass through.
 */
#include "bench/harness/BenchMain.h"

#include <cstdio>
#include <exception>

namespace bench {

int runBench(const char* program, const std::function<void()>& measurements)
{
    try {
        measurements();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}

} // namespace bench
