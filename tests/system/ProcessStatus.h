#pragma once

#include <sys/types.h>

#include <string>

namespace systest {

// A number of /proc/<pid>/status, its name given with the colon ("VmRSS:",
// "Threads:"); -1 when the process or the field is not there.
long processStatusField(pid_t pid, const std::string& name);

} // namespace systest
