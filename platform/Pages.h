#pragma once

#include <cstddef>

// The system's memory pages, in which mappings and their protections are
// made.
class Pages {
public:
    // The size of a page in bytes.
    static size_t bytes();
    // The whole pages that hold that many bytes, in bytes.
    static size_t roundedUp(size_t bytes);
};
