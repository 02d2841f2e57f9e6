/*
 * Queues the messages of one channel as a deque of entries, each either a single message left in
 * its own buffer or a block into which small messages are copied back to back. Push appends at the
 * last entry; pending and consume work at the first, where each header read in place tells how far
 * the message reaches. The public methods take the mutex, which is not recursive, so the private
 * helpers take none and rely on the caller. Cost belongs to an entry, not to a message, and is
 * reported freed only when the entry goes.
 */
#include "platform/MessageQueue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Qorvan::ZAMP {

namespace {

// Every queued message begins with its header, which tells where it ends.
size_t messageSizeAt(const uint8_t* data)
{
    MessageHeader header;
    // Copied out because a message packed behind others can begin at any offset, aligned or not.
    std::memcpy(&header, data, sizeof header);
    return sizeof header + header.payloadSize;
}

} // namespace

MessageQueue::~MessageQueue()
{
    dropAll();
}

bool MessageQueue::keptAsItCame(size_t messageBytes) const
{
    return messageBytes > packedUpTo || m_entries.empty();
}

// Reads the last entry, so the queue must not be empty; callers ask keptAsItCame first, which is
// true for an empty one.
size_t MessageQueue::blockToOpen(size_t messageBytes) const
{
    if (m_entries.back().hasRoomFor(messageBytes))
        return 0;
    const Entry& last = m_entries.back();
    if (last.message)
        return firstBlockBytes;
    return std::clamp(last.block.capacity * 2, blockBytes, largestBlockBytes);
}

uint64_t MessageQueue::pushCost(size_t messageBytes) const
{
    return pushCost(messageBytes, costOf(messageBytes));
}

uint64_t MessageQueue::pushCost(const Message& message) const
{
    return pushCost(message.size(), costOf(message));
}

uint64_t MessageQueue::pushCost(size_t messageBytes, uint64_t own) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (keptAsItCame(messageBytes))
        return own;
    const size_t block = blockToOpen(messageBytes);
    return block != 0 ? block + blockOverhead : 0;
}

uint64_t MessageQueue::push(std::unique_ptr<Message> message)
{
    const size_t bytes = message->size();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted once it is queued: a block or a slot that cannot be had leaves
    // the queue as it was.
    if (keptAsItCame(bytes)) {
        // Read before the message is moved into the entry.
        const uint64_t cost = costOf(*message);
        m_entries.push_back(Entry{std::move(message), {}, 0, bytes, 1, cost});
        m_cost += cost;
        ++m_messages;
        return cost;
    }
    uint64_t cost = 0;
    if (const size_t capacity = blockToOpen(bytes); capacity != 0) {
        LargeBuffers::Block block = LargeBuffers::takeBuffer(capacity, false);
        cost = block.capacity + blockOverhead;
        // The entry does not free its block by itself, so a failed push_back must hand it back
        // here.
        try {
            m_entries.push_back(Entry{nullptr, block, 0, 0, 0, cost});
        } catch (...) {
            LargeBuffers::giveBuffer(block);
            throw;
        }
        m_cost += cost;
    }
    Entry& last = m_entries.back();
    std::memcpy(last.block.data + last.end, message->data(), bytes);
    last.end += bytes;
    ++last.messages;
    ++m_messages;
    return cost;
}

bool MessageQueue::frontBegun() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frontWritten != 0;
}

// The front message begins where the front entry's unwritten bytes begin,
// less what of it has been written.
size_t MessageQueue::frontMessageSize() const
{
    const Entry& front = m_entries.front();
    return messageSizeAt(front.data() + front.begin - m_frontWritten);
}

MessageQueue::Bytes MessageQueue::pending(bool wholeRun) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.empty())
        return {};
    const Entry& front = m_entries.front();
    // With messages of 100 and 200 bytes in one block, a whole run is 300 bytes; once 30 are
    // written, either mode yields the remaining 70.
    const size_t size = m_frontWritten == 0 && wholeRun ? front.end - front.begin
                                                        : frontMessageSize() - m_frontWritten;
    return {front.data() + front.begin, size};
}

// One count may end several messages: of 100, 200 and 300 bytes, consuming 150 finishes the first
// and leaves 50 written of the second.
uint64_t MessageQueue::consume(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t freed = 0;
    while (bytes > 0 && !m_entries.empty()) {
        Entry& front = m_entries.front();
        const size_t rest = frontMessageSize() - m_frontWritten;
        const size_t taken = std::min(bytes, rest);
        front.begin += taken;
        bytes -= taken;
        if (taken < rest) {
            m_frontWritten += taken;
            break;
        }
        m_frontWritten = 0;
        --front.messages;
        --m_messages;
        // A block is freed with its last message, even if it still has room.
        if (front.messages == 0) {
            freed += front.cost;
            destroy(front);
            m_entries.pop_front();
        }
    }
    m_cost -= freed;
    return freed;
}

void MessageQueue::destroy(Entry& entry)
{
    entry.message.reset();
    if (entry.block.data != nullptr)
        LargeBuffers::giveBuffer(std::exchange(entry.block, {}));
}

uint64_t MessageQueue::clearUnbegun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frontWritten == 0)
        return dropAll();
    // The begun message stays alone in its entry, which keeps its cost.
    Entry& front = m_entries.front();
    // Cuts off what was packed behind the begun message, so the next small message overwrites it.
    // Messages dropped this way free no cost, as their block stays.
    front.end = front.begin + frontMessageSize() - m_frontWritten;
    front.messages = 1;
    uint64_t freed = 0;
    while (m_entries.size() > 1) {
        freed += m_entries.back().cost;
        destroy(m_entries.back());
        m_entries.pop_back();
    }
    m_messages = 1;
    m_cost -= freed;
    return freed;
}

uint64_t MessageQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return dropAll();
}

uint64_t MessageQueue::dropAll()
{
    // Blocks go back here, before clear() discards the entries that point to them.
    for (Entry& entry : m_entries)
        destroy(entry);
    m_entries.clear();
    m_frontWritten = 0;
    m_messages = 0;
    return std::exchange(m_cost, 0);
}

bool MessageQueue::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.empty();
}

size_t MessageQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

uint64_t MessageQueue::cost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cost;
}

} // namespace Qorvan::ZAMP
