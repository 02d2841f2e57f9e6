#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/types.h>

#include "platform/ThreadStacks.h"

// An OS thread bound to the virtual run, on a stack of ThreadStacks when
// they are on. The thread handle is guarded by a mutex in start and join; the
// thread id is atomic because join reads it on other threads.
class AbstractThread {
public:
    AbstractThread() = default;
    // Joins the thread. Derived classes make their run return first.
    virtual ~AbstractThread();
    AbstractThread(const AbstractThread&) = delete;
    AbstractThread& operator=(const AbstractThread&) = delete;

    // Creates the thread unless one exists; std::runtime_error
    // "CreateThread() failed (%d)" with the system's error number when it
    // cannot be created.
    void start();
    // Waits for the thread to end and forgets it. Called on the thread
    // itself it returns at once and leaves the thread to a later join.
    void join();

    // The stack of every thread the process creates from now on, the
    // library's included, and the stacks of ThreadStacks for these threads:
    // a server that runs a thread per connection and creates them at a high
    // rate under load reuses small stacks, where 8 MiB ones would each be a
    // fresh mapping. ThreadStacks keeps as many as the threads the process
    // may run at once, so that none of them is a mapping of its own. Not
    // under the sanitizers, whose frames are larger and which follow the C
    // library's own stacks.
    static void useSmallStacks(size_t threads);
    // The CPU priority a thread runs at. Linux keeps a nice value per thread,
    // which the threads it creates inherit. Normal is the process's own (its
    // first thread's); AboveNormal is niceAboveNormal steps above it where
    // the system lets the process raise a priority (CAP_SYS_NICE, which root
    // has unless it is dropped, or RLIMIT_NICE), else the inherited one.
    enum class Priority { Inherited, Normal, AboveNormal };
    static constexpr int niceAboveNormal = 10;
    // Before start. A server that accepts on a thread of its own and runs a
    // thread for each peer keeps the accepting one ahead of any number of
    // busy peers, and the peers' threads, which it starts, at Normal.
    void setPriority(Priority priority) { m_priority = priority; }
    // Before start: the thread first makes its heap of the C library reach
    // about that many bytes, and gives the pages back; see reserveHeap.
    void setHeapReserve(size_t bytes) { m_heapReserve = bytes; }

    // The kernel id of the running thread; 0 until the thread has stored it
    // and again once its run has returned.
    pid_t threadId() const { return m_threadId.load(); }
    bool isCurrentThread() const;

protected:
    virtual void run() = 0;

private:
    static void* threadEntry(void* self) noexcept;
    static void applyPriority(Priority priority);
    static void reserveHeap(size_t bytes);
    void threadProc();

    std::mutex m_mutex;
    // Joinable while set.
    std::optional<pthread_t> m_thread;
    ThreadStacks::Stack m_stack;
    std::atomic<pid_t> m_threadId{0};
    Priority m_priority = Priority::Inherited;
    size_t m_heapReserve = 0;
};
