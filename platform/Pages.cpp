/*
 * Asks the system for its page size once, then rounds byte counts up to it.
 */
#include "platform/Pages.h"

#include <unistd.h>

size_t Pages::bytes()
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

size_t Pages::roundedUp(size_t bytes)
{
    const size_t page = Pages::bytes();
    // With 4096-byte pages, 1 gives 4096, 4096 stays 4096 and 0 stays 0.
    return (bytes + page - 1) / page * page;
}
