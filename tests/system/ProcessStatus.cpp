/*
 * Scans a process's status file under /proc for the line that begins with the given name.
 */
#include "tests/system/ProcessStatus.h"

#include <cstdlib>
#include <fstream>

namespace systest {

long processStatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // atol skips the blanks and stops at the unit: "VmRSS:  1234 kB" gives 1234.
        if (line.rfind(name, 0) == 0)
            return std::atol(line.c_str() + name.size());
    }
    return -1;
}

} // namespace systest
