#pragma once

#include <sys/types.h>

#include <string>

namespace soak {

// What a process holds at one moment, as /proc shows it: resident memory
// (VmRSS of status), open descriptors (entries of fd/) and threads (Threads
// of status). -1 where the process is gone.
struct ProcessFigures {
    long rssKb = -1;
    long fds = -1;
    long threads = -1;

    static ProcessFigures of(pid_t pid);
    // "rss 12345 kB, fds 42, threads 7"
    std::string text() const;
};

} // namespace soak
