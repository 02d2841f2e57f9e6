#pragma once

#include <functional>

namespace bench {

// Runs the measurements of a bench program: 0 when they ran through; when
// one threw, 1 with "program: reason" on standard error.
int runBench(const char* program, const std::function<void()>& measurements);

} // namespace bench
