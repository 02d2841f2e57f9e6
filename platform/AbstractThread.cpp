#include "platform/AbstractThread.h"

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

AbstractThread::~AbstractThread()
{
    join();
    // Destroyed on its own thread: nothing can wait for it any more.
    if (m_thread.joinable())
        m_thread.detach();
}

void AbstractThread::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        return;
    try {
        m_thread = std::thread(&AbstractThread::threadProc, this);
    } catch (const std::system_error& e) {
        throw std::runtime_error("CreateThread() failed (" + std::to_string(e.code().value()) + ")");
    }
}

void AbstractThread::join()
{
    // Checked before the mutex is taken: a thread that joins itself while
    // another thread waits for it under the mutex must not block.
    if (isCurrentThread())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        return;
    m_thread.join();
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
#endif
}

void AbstractThread::threadProc()
{
    // Nothing is caught: an exception that leaves run ends the process.
    m_threadId.store(gettid());
    run();
    m_threadId.store(0);
}
