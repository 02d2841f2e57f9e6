#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// While it lives, this process can open no further descriptor: the soft limit
// is lowered to just above the descriptors in use and every free number below
// it is taken. The destructor gives them back and restores the limit.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = highestOpen() + 1;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
    }
    ~DescriptorsUsedUp()
    {
        for (const int fd : m_taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    static rlim_t highestOpen()
    {
        rlim_t highest = 2;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max<rlim_t>(highest, std::strtoul(entry.path().filename().c_str(), nullptr, 10));
        return highest;
    }

    rlimit m_saved{};
    std::vector<int> m_taken;
};
