/*
 * Passes descriptors through a mutex-guarded queue to one thread that shuts them down and closes
 * them with the mutex released, so end() does not wait for a shutdown.
 */
#include "server/SocketEnder.h"

#include <sys/socket.h>
#include <unistd.h>

SocketEnder::SocketEnder()
    : m_thread([this] { run(); })
{
}

SocketEnder::~SocketEnder()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SocketEnder::end(int socket)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(socket);
    }
    m_changed.notify_all();
}

void SocketEnder::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void SocketEnder::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_finishing; });
        // Tested instead of m_finishing, so that descriptors still queued at destruction are ended
        // first.
        if (m_queue.empty())
            return;
        const int socket = m_queue.front();
        m_queue.pop_front();
        // Keeps waitIdle waiting for the descriptor that has left the queue but is not closed yet.
        m_busy = true;
        lock.unlock();
        shutdown(socket, SHUT_RDWR);
        close(socket);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
