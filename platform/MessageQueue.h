#pragma once

#include "platform/LargeBuffers.h"
#include "platform/Message.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Qorvan::ZAMP {

// The messages of one send channel in sending order, as the bytes they are on
// the wire. A message that comes to a queue that holds others, and is small,
// is copied into a block shared with the small messages around it, and the
// message itself is freed: a peer that reads nothing makes the server hold
// its replies at about their bytes, in few buffers that go back at once, not
// as one heap object each (a 32-byte reply costs 88 bytes of heap on its own,
// and freeing a million of them keeps the allocator busy for long). Other
// messages are kept as they came.
//
// The queue owns its messages; its mutex is taken for every operation. The
// sender takes bytes from the front and says how many went out (consume);
// the queue knows where each message ends from its header. Pushing and
// consuming are serialised by the caller (one channel lock), so that what
// pushCost says is what the next push costs.
class MessageQueue {
public:
    // What a message kept as it came holds of the heap beyond its bytes: the
    // Message object (a 32-byte chunk), malloc's header and rounding of its
    // buffer and the queue's slot (56 bytes) with its share of the deque's
    // blocks. Measured by bench/MessageCostBench, which queues 100,000
    // messages of 1041 bytes, the smallest kept as they came, and reads
    // mallinfo2().uordblks before and after: 103.9 bytes beyond their bytes
    // each on x86-64 glibc.
    static constexpr uint64_t messageOverhead = 104;
    // Messages up to this size are packed into blocks: beyond it the
    // overhead of a message of its own is a few per cent of its bytes.
    static constexpr size_t packedUpTo = 1024;
    // The first block of a run of small messages is small, so that a queue
    // that holds a few costs little; later ones are large buffers, which go
    // back to the system when freed, each twice the one before up to the
    // largest: a long queue is freed in few unmaps, each of which stops
    // every thread of the process for a moment.
    static constexpr size_t firstBlockBytes = 4 * 1024;
    static constexpr size_t blockBytes = LargeBuffers::smallest;
    static constexpr size_t largestBlockBytes = 1024 * 1024;
    // What a block holds beyond its capacity: its deque slot and malloc's
    // header. Each block is counted at its whole capacity from the moment it
    // is made, so nothing about its use needs measuring.
    static constexpr uint64_t blockOverhead = 64;

    // What a message of that many bytes (header included) costs in memory
    // when it is kept as it came: the capacity of its buffer and the
    // overhead.
    static uint64_t costOf(uint64_t messageBytes) { return LargeBuffers::capacityFor(messageBytes) + messageOverhead; }
    static uint64_t costOf(const Message& message) { return message.capacity() + messageOverhead; }

    // Bytes to write: the front's.
    struct Bytes {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    MessageQueue() = default;
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // What pushing a message of that many bytes (header included) would add
    // to cost(): its own cost when it is kept as it came, a new block's when
    // it opens one, nothing when it fits into the last block.
    uint64_t pushCost(size_t messageBytes) const;
    uint64_t pushCost(const Message& message) const;
    // Queues the message: the cost that pushCost said.
    uint64_t push(std::unique_ptr<Message> message);

    // Whether the front message is partly written.
    bool frontBegun() const;
    // The bytes that go out next: the rest of a begun front message; else,
    // with wholeRun, the front message and the whole messages queued behind
    // it in the same buffer (a run written at once), without it the front
    // message alone. Empty when the queue is. Valid until the next consume or
    // clear.
    Bytes pending(bool wholeRun) const;
    // So many of the pending bytes have gone out: what that freed costed.
    uint64_t consume(size_t bytes);
    // Destroys every message but the rest of a begun front message, which
    // stays to be finished: what they costed.
    uint64_t clearUnbegun();
    // Destroys every message: what they costed.
    uint64_t clear();

    bool empty() const;
    // Messages queued, a partly written one included.
    size_t size() const;
    // What the queued messages cost in memory.
    uint64_t cost() const;

private:
    // A buffer with whole messages between begin and end: one message kept
    // as it came, or a block of packed ones.
    struct Entry {
        std::unique_ptr<Message> message;
        LargeBuffers::Block block;
        size_t begin = 0;
        size_t end = 0;
        size_t messages = 0;
        uint64_t cost = 0;

        const uint8_t* data() const { return message ? message->data() : block.data; }
        bool hasRoomFor(size_t bytes) const { return !message && block.capacity - end >= bytes; }
    };

    // Whether a message of that size is kept as it came, not packed.
    bool keptAsItCame(size_t messageBytes) const;
    // pushCost for a message of that size that costs `own` kept as it came.
    uint64_t pushCost(size_t messageBytes, uint64_t own) const;
    // The capacity of the block that a packed message of that size would
    // open, or 0 when it fits the last block.
    size_t blockToOpen(size_t messageBytes) const;
    void destroy(Entry& entry);
    size_t frontMessageSize() const;
    uint64_t dropAll();

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    // Bytes already written of the front message.
    size_t m_frontWritten = 0;
    size_t m_messages = 0;
    uint64_t m_cost = 0;
};

} // namespace Qorvan::ZAMP
