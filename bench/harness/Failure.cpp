/*
 * Throws std::runtime_error; failWithErrno reads errno itself, so call it before anything else can
 * change errno.
 */
#include "bench/harness/Failure.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

void failWithErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace bench
