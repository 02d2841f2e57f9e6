#pragma once

#include "platform/Message.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Qorvan::ZAMP {

// The messages of one send channel in sending order. The queue owns them; its
// mutex is taken for every operation. Messages leave it outside the mutex.
class MessageQueue {
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void push(std::unique_ptr<Message> message);
    // The first message, or null.
    Message* front() const;
    // Destroys the first message.
    void popFront();
    // Destroys every message after the first keep ones.
    void truncate(size_t keep);
    bool empty() const;
    size_t size() const;
    // The bytes of every message queued, headers included.
    uint64_t bytes() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<Message>> m_messages;
    uint64_t m_bytes = 0;
};

} // namespace Qorvan::ZAMP
