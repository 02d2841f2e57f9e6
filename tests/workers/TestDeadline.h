#ifndef ZOLMA_TESTS_WORKERS_TESTDEADLINE_H
#define ZOLMA_TESTS_WORKERS_TESTDEADLINE_H

#include <chrono>

// How long a test waits for something another thread does: generous, for a
// loaded machine under a sanitizer.
constexpr std::chrono::seconds testDeadline{30};

#endif
