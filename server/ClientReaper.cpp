#include "server/ClientReaper.h"

#include "server/ZOLMAClient.h"

namespace {

// How many client threads are asked to end together, before the first of
// them is waited for.
constexpr size_t stopsAtOnce = 16;

} // namespace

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
        const uint32_t address = client->peerAddress();
        m_queue.push(address, std::move(client));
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
        std::vector<std::unique_ptr<ZOLMAClient>> ended = m_queue.take(stopsAtOnce);
        lock.unlock();
        // A few threads end side by side, all asked before the first is
        // waited for; not all at once, so that they do not crowd out the
        // threads that serve.
        for (const std::unique_ptr<ZOLMAClient>& client : ended)
            client->requestStop();
        for (std::unique_ptr<ZOLMAClient>& client : ended) {
            client->stop();
            const std::lock_guard<std::mutex> stopped(m_mutex);
            m_stopped.push_back(std::move(client));
            m_stoppedEvent.set();
        }
        lock.lock();
    }
}
