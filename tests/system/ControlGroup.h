#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace systest {

// A control group of the pids controller made for a test, so that a server
// moved into it can be made to run out of threads; removed at the end, its
// processes moved back to where the test's own process is.
class ControlGroup {
public:
    // A new group, or nothing when the machine lets the test make none.
    static std::optional<ControlGroup> make();
    ~ControlGroup();
    ControlGroup(ControlGroup&& other) noexcept;
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;
    ControlGroup& operator=(ControlGroup&&) = delete;

    // Moves the process with all its threads into the group.
    void add(pid_t pid) const;
    // The group's tasks now.
    uint64_t tasks() const;
    // "max" for none.
    void setLimit(const std::string& limit) const;

private:
    ControlGroup(std::string path, std::string home);

    std::string m_path;
    // The group the test's own process is in, where the moved ones go back.
    std::string m_home;
};

} // namespace systest
