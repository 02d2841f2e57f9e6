#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/fuzz/FuzzCheck.h"

// A fuzz input as a file in memory, for readers that take a file name: no
// disk is touched, and the file goes with the object.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size)
        : m_fd(memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        fuzzCheck(m_fd >= 0, "memfd_create");
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            fuzzCheck(n > 0, "writing the memory file");
            done += size_t(n);
        }
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Opening this name opens the file anew, from its start.
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};
