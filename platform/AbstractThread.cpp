#include "platform/AbstractThread.h"

#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

AbstractThread::~AbstractThread()
{
    join();
    // Destroyed on its own thread: nothing can wait for it any more.
    if (m_thread)
        ThreadStacks::orphan(*m_thread, std::move(m_stack));
}

void AbstractThread::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread)
        return;
    ThreadStacks::Stack stack = ThreadStacks::take();
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        if (stack)
            error = pthread_attr_setstack(&attributes, stack.base(), stack.size());
        pthread_t thread;
        if (error == 0)
            error = pthread_create(&thread, &attributes, threadEntry, this);
        pthread_attr_destroy(&attributes);
        if (error == 0) {
            m_thread = thread;
            m_stack = std::move(stack);
            return;
        }
    }
    throw std::runtime_error("CreateThread() failed (" + std::to_string(error) + ")");
}

void AbstractThread::join()
{
    // Checked before the mutex is taken: a thread that joins itself while
    // another thread waits for it under the mutex must not block.
    if (isCurrentThread())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread)
        return;
    pthread_join(*m_thread, nullptr);
    m_thread.reset();
    m_stack = {}; // kept for the next thread
}

bool AbstractThread::isCurrentThread() const
{
    return m_threadId.load() == gettid();
}

void AbstractThread::useSmallStacks([[maybe_unused]] size_t threads)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Deep enough for the server's own frames and the library's, which keep
    // no large buffers on the stack.
    constexpr size_t stackBytes = 256 * 1024;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    if (pthread_attr_setstacksize(&attributes, stackBytes) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
    ThreadStacks::enable(stackBytes, threads);
#endif
}

// A failure leaves the thread at the priority it inherited.
void AbstractThread::applyPriority(Priority priority)
{
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, getpid());
    if (errno != 0)
        return;
    const int nice = priority == Priority::AboveNormal ? normal - niceAboveNormal : normal;
    setpriority(PRIO_PROCESS, gettid(), nice);
}

// A thread's heap (its arena) grows in place by what each allocation lacks,
// and the C library makes every new part of it usable with an mprotect. That
// takes the process's address-space lock for writing: under load, with
// thousands of threads faulting pages in and large buffers mapped and
// unmapped, each wait for it can take milliseconds. A thread that allocates
// for every new connection then spends most of its time waiting there (in a
// soak, the server's loop accepted about 200 connections a second for the
// first minute; with its heap made this large first, the ramp took a third
// of the time). The heap keeps how far it was made usable; the pages of the
// freed pieces go back to the system (madvise), so this costs address space,
// not memory. Pieces below the C library's mapping threshold stay in the heap.
// The sanitizers' allocators work otherwise, and keep what is freed a while.
void AbstractThread::reserveHeap([[maybe_unused]] size_t bytes)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr size_t piece = 64 * 1024;
    std::vector<void*> pieces;
    pieces.reserve(bytes / piece);
    for (size_t taken = 0; taken + piece <= bytes; taken += piece) {
        void* block = std::malloc(piece);
        if (!block)
            break;
        pieces.push_back(block);
    }
    for (void* block : pieces)
        std::free(block);
#endif
}

void* AbstractThread::threadEntry(void* self) noexcept
{
    static_cast<AbstractThread*>(self)->threadProc();
    return nullptr;
}

void AbstractThread::threadProc()
{
    // Nothing is caught: an exception that leaves run ends the process.
    m_threadId.store(gettid());
    if (m_priority != Priority::Inherited)
        applyPriority(m_priority);
    if (m_heapReserve > 0)
        reserveHeap(m_heapReserve);
    run();
    m_threadId.store(0);
}
