#include "server/ClientReaper.h"

#include <algorithm>

#include "server/ZOLMAClient.h"

namespace {

// How many client threads are asked to end ahead of the one waited for.
constexpr size_t stopsAhead = 16;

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
        std::deque<std::unique_ptr<ZOLMAClient>> ended = std::exchange(m_queue, {});
        lock.unlock();
        // A few threads end side by side, each asked ahead of its stop,
        // which then waits only for what is left of it; not all at once, so
        // that they do not crowd out the threads that serve.
        for (size_t i = 0; i < std::min(ended.size(), stopsAhead); ++i)
            ended[i]->requestStop();
        for (size_t i = 0; i < ended.size(); ++i) {
            if (i + stopsAhead < ended.size())
                ended[i + stopsAhead]->requestStop();
            std::unique_ptr<ZOLMAClient>& client = ended[i];
            client->stop();
            const std::lock_guard<std::mutex> stopped(m_mutex);
            m_stopped.push_back(std::move(client));
            m_stoppedEvent.set();
        }
        lock.lock();
    }
}
