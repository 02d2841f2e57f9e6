#pragma once

#include "tests/system/ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace systest {

// What one run of a program to its end gave.
struct ProgramResult {
    std::optional<int> exitCode; // see ChildProcess::waitForExit; nothing when it had to be killed
    std::string out;
    std::string err;
};

// Runs the program with the arguments and environment changes to its end (or
// kills it after a generous deadline) and collects both outputs.
ProgramResult runProgram(const std::vector<std::string>& argv, const Environment& env = {});

} // namespace systest
