/*
 * Finds the lowest task limit on the process, from its soft RLIMIT_NPROC and the pids.max of its
 * control groups and the groups above them. A source without a limit yields nothing, and lower
 * passes over it.
 */
#include "server/limits/TaskLimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/PidsGroups.h"

namespace {

constexpr int capSysAdmin = 21;
constexpr int capSysResource = 24;

std::string fileText(const std::string& path)
{
    // A file that cannot be opened reads as empty text, which number turns into nothing.
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// "512\n" gives 512. "max" and empty text make stoull throw, and "12x" has text left over, so
// these give nothing.
std::optional<uint64_t> number(const std::string& text)
{
    size_t used = 0;
    try {
        const uint64_t value = std::stoull(text, &used);
        if (text.find_first_not_of(" \n", used) == std::string::npos)
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<uint64_t> lower(std::optional<uint64_t> a, std::optional<uint64_t> b)
{
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

// The pids.max of the group at path and of each group above it.
std::optional<uint64_t> lowestAlong(const std::string& hierarchy, std::string path)
{
    std::optional<uint64_t> lowest;
    for (;;) {
        lowest = lower(lowest, number(fileText(hierarchy + path + "/pids.max")));
        const size_t slash = path.rfind('/');
        // "/a/b" is read first, then "/a", then the empty path, which is the hierarchy's root.
        if (slash == std::string::npos || path.size() <= 1)
            return lowest;
        path.resize(slash);
    }
}

// Whether the effective capabilities of the process hold the one numbered.
bool hasCapability(int capability)
{
    std::istringstream status(fileText("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        // The mask is hexadecimal with a bit for each capability: 200000 holds number 21.
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> capability) & 1;
    }
    return false;
}

} // namespace

std::optional<uint64_t> TaskLimit::current()
{
    return lower(processLimit(), controlGroupLimit(fileText("/proc/self/cgroup"), "/sys/fs/cgroup"));
}

std::optional<uint64_t> TaskLimit::controlGroupLimit(const std::string& cgroupText, const std::string& root)
{
    std::optional<uint64_t> lowest;
    for (const PidsGroups::Group& group : PidsGroups::of(cgroupText, root))
        lowest = lower(lowest, lowestAlong(group.hierarchy, group.path));
    return lowest;
}

std::optional<uint64_t> TaskLimit::processLimit()
{
    rlimit tasks{};
    if (getrlimit(RLIMIT_NPROC, &tasks) != 0 || tasks.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // Linux does not enforce RLIMIT_NPROC for real user 0 or with either capability, so the figure
    // would lower the connections needlessly.
    if (getuid() == 0 || hasCapability(capSysAdmin) || hasCapability(capSysResource))
        return std::nullopt;
    return tasks.rlim_cur;
}
