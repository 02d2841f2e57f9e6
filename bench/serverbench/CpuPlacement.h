#pragma once

#include <sched.h>
#include <sys/types.h>

namespace bench {

// Where threads run: on one CPU, or on every CPU that this program could use
// when the object was made.
class CpuPlacement {
public:
    CpuPlacement();

    // The thread with this id (0: the calling thread) on the CPU, or with
    // -1 on every CPU of the bench.
    void pinThread(pid_t thread, int cpu) const;
    // Every thread of a process; threads it makes later inherit the setting.
    void pinProcess(pid_t pid, int cpu) const;

private:
    cpu_set_t all_;
};

} // namespace bench
