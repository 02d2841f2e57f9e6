#include "platform/AbstractThread.h"

#include <pthread.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/Sanitizers.h"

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
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        ThreadStacks::Stack stack;
        error = placeStack(attributes, stack);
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

void AbstractThread::keepStacks(size_t threads)
{
    ThreadStacks::enable(stackBytes, threads);
}

// The stack taken, if any, stays with the caller until the thread is joined.
int AbstractThread::placeStack(pthread_attr_t& attributes, ThreadStacks::Stack& stack)
{
    if constexpr (Sanitizers::largeFrames)
        return 0;
    stack = ThreadStacks::take();
    if (stack)
        return pthread_attr_setstack(&attributes, stack.base(), stack.size());
    const int error = pthread_attr_setstacksize(&attributes, stackBytes);
    return error != 0 ? error : pthread_attr_setguardsize(&attributes, ThreadStacks::guardBytes);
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
    run();
    m_threadId.store(0);
}
