#pragma once

#include <string>

namespace bench {

// Ends a measurement: throws std::runtime_error with the text.
[[noreturn]] void fail(const std::string& what);
// The same for a failed system call: the text, ": " and what errno says.
[[noreturn]] void failWithErrno(const std::string& what);

} // namespace bench
