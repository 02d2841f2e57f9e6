#include "platform/AbstractThread.h"

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <unistd.h>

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

void AbstractThread::useSmallStacks()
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
    ThreadStacks::enable(stackBytes);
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
    run();
    m_threadId.store(0);
}
