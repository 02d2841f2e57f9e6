#include "server/ClientReaper.h"

#include "server/ZOLMAClient.h"

ClientReaper::ClientReaper()
    : m_thread([this] { run(); })
{
}

ClientReaper::~ClientReaper()
{
    finish();
}

void ClientReaper::reap(std::unique_ptr<ZOLMAClient> client)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(client));
    }
    m_queued.notify_one();
}

std::vector<std::unique_ptr<ZOLMAClient>> ClientReaper::takeStopped()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stoppedEvent.reset();
    return std::exchange(m_stopped, {});
}

void ClientReaper::finish()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
    }
    m_queued.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ClientReaper::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return !m_queue.empty() || m_finishing; });
        if (m_queue.empty())
            return;
        std::unique_ptr<ZOLMAClient> client = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        client->stop();
        lock.lock();
        m_stopped.push_back(std::move(client));
        m_stoppedEvent.set();
    }
}
