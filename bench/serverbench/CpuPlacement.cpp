/*
 * Saves the CPUs allowed at construction, then moves threads to a single CPU or back to the saved
 * set.
 */
#include "bench/serverbench/CpuPlacement.h"

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

CpuPlacement::CpuPlacement()
{
    sched_getaffinity(0, sizeof all_, &all_);
}

void CpuPlacement::pinThread(pid_t thread, int cpu) const
{
    cpu_set_t set = all_;
    if (cpu >= 0) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    }
    sched_setaffinity(thread, sizeof set, &set);
}

void CpuPlacement::pinProcess(pid_t pid, int cpu) const
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir(folder.c_str()), closedir);
    // A process that has gone is passed over without an error.
    if (!tasks)
        return;
    while (dirent* entry = readdir(tasks.get())) {
        // Skips "." and ".."; the other entries are named by thread id.
        if (entry->d_name[0] != '.')
            pinThread(static_cast<pid_t>(std::atoi(entry->d_name)), cpu);
    }
}

} // namespace bench
