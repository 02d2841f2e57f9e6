#pragma once

#include <string>
#include <vector>

// Where a process's groups of the pids controller lie, as the text of
// /proc/<pid>/cgroup names them: the pids controller's own hierarchy
// ("n:pids:/path"), then the unified one ("0::/path").
class PidsGroups {
public:
    struct Group {
        // The hierarchy's mount point under the root given.
        std::string hierarchy;
        // The group's path in it, from "/".
        std::string path;

        std::string folder() const { return hierarchy + path; }
    };

    static std::vector<Group> of(const std::string& cgroupText, const std::string& root = "/sys/fs/cgroup");
};
