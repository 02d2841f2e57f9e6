#pragma once

#include "platform/Message.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Qorvan::ZAMP {

// The messages of one send channel in sending order. The queue owns them; its
// mutex is taken for every operation. Messages leave it outside the mutex,
// and what takes them out is told their cost once they are freed.
class MessageQueue {
public:
    // What a queued message holds of the heap beyond its bytes: the Message
    // object (a 32-byte chunk), malloc's header and rounding of its buffer
    // and the deque's slot with its share of the deque's blocks. Measured by
    // bench/MessageCostBench, which queues 1,000,000 replies of a 16-byte
    // payload and reads mallinfo2().uordblks before and after: 88.3 bytes
    // of heap each on x86-64 glibc, so 56 beyond their 32 bytes.
    static constexpr uint64_t messageOverhead = 56;

    // What a message of that many bytes (header included) costs in memory.
    static constexpr uint64_t costOf(uint64_t messageBytes) { return messageBytes + messageOverhead; }
    static uint64_t costOf(const Message& message) { return costOf(message.size()); }

    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void push(std::unique_ptr<Message> message);
    // The first message, or null.
    Message* front() const;
    // Destroys the first message: its cost, 0 when there was none.
    uint64_t popFront();
    // Destroys every message after the first keep ones: their cost.
    uint64_t truncate(size_t keep);
    bool empty() const;
    size_t size() const;
    // The cost of every message queued.
    uint64_t cost() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<Message>> m_messages;
    uint64_t m_cost = 0;
};

} // namespace Qorvan::ZAMP
