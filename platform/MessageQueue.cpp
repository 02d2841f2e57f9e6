#include "platform/MessageQueue.h"

#include <iterator>
#include <utility>
#include <vector>

namespace Qorvan::ZAMP {

void MessageQueue::push(std::unique_ptr<Message> message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes += message->size();
    m_messages.push_back(std::move(message));
}

Message* MessageQueue::front() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.empty() ? nullptr : m_messages.front().get();
}

void MessageQueue::popFront()
{
    std::unique_ptr<Message> leaving;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_messages.empty())
        return;
    leaving = std::move(m_messages.front());
    m_messages.pop_front();
    m_bytes -= leaving->size();
}

void MessageQueue::truncate(size_t keep)
{
    std::vector<std::unique_ptr<Message>> leaving;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_messages.size() <= keep)
        return;
    const auto first = m_messages.begin() + std::ptrdiff_t(keep);
    leaving.assign(std::make_move_iterator(first), std::make_move_iterator(m_messages.end()));
    m_messages.erase(first, m_messages.end());
    for (const std::unique_ptr<Message>& message : leaving)
        m_bytes -= message->size();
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

uint64_t MessageQueue::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

} // namespace Qorvan::ZAMP
