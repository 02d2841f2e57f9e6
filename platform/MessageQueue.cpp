#include "platform/MessageQueue.h"

#include <iterator>
#include <utility>
#include <vector>

namespace Qorvan::ZAMP {

void MessageQueue::push(std::unique_ptr<Message> message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cost += costOf(*message);
    m_messages.push_back(std::move(message));
}

Message* MessageQueue::front() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.empty() ? nullptr : m_messages.front().get();
}

uint64_t MessageQueue::popFront()
{
    std::unique_ptr<Message> leaving;
    uint64_t cost = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.empty())
            return 0;
        leaving = std::move(m_messages.front());
        m_messages.pop_front();
        cost = costOf(*leaving);
        m_cost -= cost;
    }
    leaving.reset();
    return cost;
}

uint64_t MessageQueue::truncate(size_t keep)
{
    std::vector<std::unique_ptr<Message>> leaving;
    uint64_t cost = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.size() <= keep)
            return 0;
        const auto first = m_messages.begin() + std::ptrdiff_t(keep);
        leaving.assign(std::make_move_iterator(first), std::make_move_iterator(m_messages.end()));
        m_messages.erase(first, m_messages.end());
        for (const std::unique_ptr<Message>& message : leaving) {
            cost += costOf(*message);
        }
        m_cost -= cost;
    }
    leaving.clear();
    return cost;
}

bool MessageQueue::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.empty();
}

size_t MessageQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

uint64_t MessageQueue::cost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cost;
}

} // namespace Qorvan::ZAMP
