#pragma once

#include <dlfcn.h>

#include <cstdlib>

// For a test program that defines some of the instrument library's functions
// itself: the library's own definition of the function called name, found
// behind this program's in the search order.
template <typename Function>
Function nextSymbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr)
        std::abort();
    return reinterpret_cast<Function>(symbol);
}
