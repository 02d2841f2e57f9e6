#include "bench/soak/ProcessFigures.h"

#include "tests/system/ProcessStatus.h"

#include <dirent.h>

namespace soak {

namespace {

long descriptorCount(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return -1;
    long count = 0;
    while (const dirent* entry = readdir(entries)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(entries);
    return count;
}

} // namespace

ProcessFigures ProcessFigures::of(pid_t pid)
{
    ProcessFigures figures;
    figures.rssKb = systest::processStatusField(pid, "VmRSS:");
    figures.threads = systest::processStatusField(pid, "Threads:");
    figures.fds = descriptorCount(pid);
    return figures;
}

std::string ProcessFigures::text() const
{
    return "rss " + std::to_string(rssKb) + " kB, fds " + std::to_string(fds) + ", threads " +
           std::to_string(threads);
}

} // namespace soak
