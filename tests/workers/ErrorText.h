#ifndef ZOLMA_TESTS_WORKERS_ERRORTEXT_H
#define ZOLMA_TESTS_WORKERS_ERRORTEXT_H

#include <string>

// The what() of the exception of type E that f throws; "no exception" when it
// throws none.
template <typename E, typename F>
std::string errorText(F f)
{
    try {
        f();
    } catch (const E& error) {
        return error.what();
    }
    return "no exception";
}

#endif
