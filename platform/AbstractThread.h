#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/types.h>

#include "platform/ThreadStacks.h"

// An OS thread bound to the virtual run, on a stack of the C library's
// default size above a guard of ThreadStacks::guardBytes: a kept one of
// ThreadStacks when one can be had, else one of its own, set by its
// attributes. Nothing of the process's defaults is changed for it. The
// thread handle is guarded by a mutex in start and join; the thread id is
// atomic because join reads it on other threads. The object outlives its
// thread: it is destroyed on another thread, which joins the thread first.
class AbstractThread {
public:
    AbstractThread() = default;
    // Joins the thread. Derived classes make their run return first.
    // Destroyed on its own thread, it ends the process at once with a line
    // on standard error: nothing could wait for the thread any more, and the
    // thread still uses the object.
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

    // Keeps stacks for up to that many of these threads at once (see
    // ThreadStacks): a server that runs a thread per connection and starts
    // them at a high rate under load reuses them, where each stack of its own
    // would be a fresh mapping. Beyond them a thread takes its stack by its
    // attributes. Threads that are not these, the library's among them, get
    // the C library's default stack and guard. Once; later calls change
    // nothing.
    static void keepStacks(size_t threads);

    // Before start: the thread runs raisedNiceSteps nice steps above the
    // process, so that a server that accepts on it stays ahead of any number
    // of busy peers' threads. Only this thread is raised, and only where it
    // inherits SCHED_OTHER at nice 0 from the thread that starts it and the
    // system lets it raise a priority (CAP_SYS_NICE or RLIMIT_NICE). The
    // raise marks it reset-on-fork in the same change, so that every thread
    // it creates, ours or the library's, starts SCHED_OTHER at nice 0, the
    // process's own. Elsewhere (another policy, another nice value, no right
    // to raise) it keeps the policy and priority it inherited, and so do the
    // threads it starts.
    static constexpr int raisedNiceSteps = 10;
    void raisePriority() { m_raised = true; }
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
    // With the mutex held: the thread created, on a kept stack when one can
    // be had; 0 or the system's error number.
    int create();
    static void raiseOwnPriority();
    static void reserveHeap(size_t bytes);
    void threadProc();

    std::mutex m_mutex;
    // Joinable while set.
    std::optional<pthread_t> m_thread;
    // The kept stack the thread runs on, if any: set before it is created,
    // given back once it is joined.
    ThreadStacks::Stack m_stack;
    std::atomic<pid_t> m_threadId{0};
    bool m_raised = false;
    size_t m_heapReserve = 0;
};
