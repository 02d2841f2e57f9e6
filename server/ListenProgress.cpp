/*
 * Counts listens asked for and done under one mutex, and wakes waiters after each one done.
 */
#include "server/ListenProgress.h"

void ListenProgress::asked()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_asked;
}

void ListenProgress::done(const std::string& failure)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        m_failure = failure;
    }
    m_changed.notify_all();
}

std::string ListenProgress::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Copied on entry, so listens asked for later do not prolong this wait.
    const uint64_t asked = m_asked;
    m_changed.wait(lock, [&] { return m_done >= asked; });
    return m_failure;
}
