#include "platform/AbstractThread.h"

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

void AbstractThread::threadProc()
{
    // Nothing is caught: an exception that leaves run ends the process.
    m_threadId.store(gettid());
    run();
    m_threadId.store(0);
}
