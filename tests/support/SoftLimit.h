#pragma once

#include <sys/resource.h>

// While it lives, the process's soft limit of the resource is the one given;
// the hard limit stays.
class SoftLimit {
public:
    SoftLimit(int resource, rlim_t soft)
        : m_resource(resource)
    {
        getrlimit(m_resource, &m_saved);
        const rlimit lowered{soft, m_saved.rlim_max};
        setrlimit(m_resource, &lowered);
    }
    ~SoftLimit() { setrlimit(m_resource, &m_saved); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;

private:
    const int m_resource;
    rlimit m_saved{};
};
