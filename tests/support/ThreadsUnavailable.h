#pragma once

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "tests/support/NextSymbol.h"

// While it lives, no new thread of this process can start: pthread_create
// fails with EAGAIN, as it does when threads are used up, whatever stack the
// thread's attributes ask for.
class ThreadsUnavailable {
public:
    ThreadsUnavailable() { inForce().store(true); }
    ~ThreadsUnavailable() { inForce().store(false); }
    ThreadsUnavailable(const ThreadsUnavailable&) = delete;
    ThreadsUnavailable& operator=(const ThreadsUnavailable&) = delete;

    static std::atomic<bool>& inForce()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
};

// The program's pthread_create, found before the C library's by every caller
// of the process: the C library's (or a sanitizer's in front of it) unless a
// ThreadsUnavailable lives. Weak, so that several test files of one program
// may include this header.
extern "C" [[gnu::weak]] int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                            void* (*start)(void*), void* argument) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = nextSymbol<Create>("pthread_create");
    if (ThreadsUnavailable::inForce().load())
        return EAGAIN;
    return next(thread, attributes, start, argument);
}
