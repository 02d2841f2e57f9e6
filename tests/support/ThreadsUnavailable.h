#pragma once

#include <pthread.h>

#include <cstddef>

// While it lives, no new thread of this process can start: the default stack
// size is set beyond any address space, so that the stack cannot be mapped
// and thread creation fails as it does when threads are used up.
class ThreadsUnavailable {
public:
    ThreadsUnavailable()
    {
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 62);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadsUnavailable()
    {
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }
    ThreadsUnavailable(const ThreadsUnavailable&) = delete;
    ThreadsUnavailable& operator=(const ThreadsUnavailable&) = delete;

private:
    pthread_attr_t m_saved{};
};
