/*
 * Makes a group as a folder below the one the test's own process is in, then steers it by reading
 * and writing the kernel's files there. The object owns the folder: a move hands the path on, and
 * the destructor of the last owner empties and removes it. A failed write throws in add and
 * setLimit.
 */
#include "tests/system/ControlGroup.h"

#include "platform/PidsGroups.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace systest {

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    // Without the flush, a write the kernel refuses would show only when the file closes, after
    // the result is taken.
    file << text << std::flush;
    return bool(file);
}

} // namespace

std::optional<ControlGroup> ControlGroup::make()
{
    const std::vector<PidsGroups::Group> own = PidsGroups::of(fileText("/proc/self/cgroup"));
    if (own.empty())
        return std::nullopt;
    const std::string home = own.front().folder();
    std::string path = home + "/zolma-test-" + std::to_string(getpid());
    std::error_code error;
    // Also false, with no error set, when the folder already exists, so an existing one is never
    // taken over.
    if (!std::filesystem::create_directory(path, error))
        return std::nullopt;
    ControlGroup group(std::move(path), home);
    // Returning here destroys group, which removes the folder again.
    if (!std::filesystem::exists(group.m_path + "/pids.max"))
        return std::nullopt;
    return group;
}

ControlGroup::ControlGroup(std::string path, std::string home)
    : m_path(std::move(path))
    , m_home(std::move(home))
{
}

// An empty path marks the object that no longer owns the folder.
ControlGroup::ControlGroup(ControlGroup&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_home(std::move(other.m_home))
{
}

ControlGroup::~ControlGroup()
{
    if (m_path.empty())
        return;
    std::istringstream processes(fileText(m_path + "/cgroup.procs"));
    // One pid a write, as the kernel takes them; a group that still has processes cannot be
    // removed.
    for (std::string pid; std::getline(processes, pid);)
        writeFile(m_home + "/cgroup.procs", pid);
    std::error_code error;
    std::filesystem::remove(m_path, error);
}

void ControlGroup::add(pid_t pid) const
{
    if (!writeFile(m_path + "/cgroup.procs", std::to_string(pid)))
        throw std::runtime_error("cannot move process " + std::to_string(pid) + " into " + m_path);
}

uint64_t ControlGroup::tasks() const
{
    return std::stoull(fileText(m_path + "/pids.current"));
}

void ControlGroup::setLimit(const std::string& limit) const
{
    if (!writeFile(m_path + "/pids.max", limit))
        throw std::runtime_error("cannot set " + m_path + "/pids.max");
}

} // namespace systest
