#include "bench/soak/ProcessFigures.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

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
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            figures.rssKb = std::atol(line.c_str() + 6);
        else if (line.rfind("Threads:", 0) == 0)
            figures.threads = std::atol(line.c_str() + 8);
    }
    figures.fds = descriptorCount(pid);
    return figures;
}

std::string ProcessFigures::text() const
{
    return "rss " + std::to_string(rssKb) + " kB, fds " + std::to_string(fds) + ", threads " +
           std::to_string(threads);
}

} // namespace soak
