/*
 * Builds protocol messages as one buffer that holds a 16-byte header followed by the payload.
 * Constructors and create functions get the buffer from allocate, which checks the size and draws
 * on LargeBuffers, and then write or copy the header in place. A message made from a received
 * header may start with less room and grow as bytes arrive. One made by createReserved also points
 * to a budget, until takeReservation or the destructor ends that hold.
 */
#include "platform/Message.h"

#include "platform/ConnectionBudget.h"
#include "platform/LargeBuffers.h"
#include "platform/MessageQueue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

std::atomic<uint32_t> g_nextMessageId{0};

// The reservation costs no heap: the object stays a chunk of 32 bytes, as
// MessageQueue::messageOverhead counts it.
static_assert(sizeof(Message) <= 24);

namespace {

void checkPayloadSize(uint32_t payloadSize)
{
    if (payloadSize > Message::maxPayloadSize)
        throw std::runtime_error("Message to large");
}

} // namespace

void Message::FreeBuffer::operator()(uint8_t* buffer) const
{
    // giveBuffer chooses between free and the cache by this capacity, so it must be the one the
    // buffer was obtained with.
    LargeBuffers::giveBuffer({buffer, capacity});
}

// The size is checked before anything is allocated. A buffer whose payload the
// caller fills later is allocated zeroed, so bytes a writer leaves out never
// carry old contents to a peer.
Message::Buffer Message::allocate(uint32_t payloadSize, bool zeroed)
{
    checkPayloadSize(payloadSize);
    const LargeBuffers::Block block = LargeBuffers::takeBuffer(sizeof(MessageHeader) + payloadSize, zeroed);
    return Buffer(block.data, FreeBuffer{block.capacity});
}

Message::Message(MessageKind kind, uint32_t id, uint32_t command, uint16_t status, uint32_t payloadSize,
                 const void* payload)
    : m_buffer(allocate(payloadSize, payload == nullptr))
{
    writeHeader(kind, id, command, status, payloadSize);
    if (payload != nullptr && payloadSize != 0)
        std::memcpy(this->payload(), payload, payloadSize);
}

Message::Message(const MessageHeader& received)
    : m_buffer(allocate(received.payloadSize, true))
{
    std::memcpy(m_buffer.get(), &received, sizeof received);
}

Message::Message(const MessageHeader& received, uint32_t payloadRoom)
{
    // allocate sees only the smaller room, so the announced size is checked here: 0x20000000 with
    // a room of 4096 would otherwise pass.
    checkPayloadSize(received.payloadSize);
    m_buffer = allocate(std::min(payloadRoom, received.payloadSize), false);
    std::memcpy(m_buffer.get(), &received, sizeof received);
}

void Message::writeHeader(MessageKind kind, uint32_t id, uint32_t command, uint16_t status, uint32_t payloadSize)
{
    MessageHeader& h = header();
    h.command = command;
    // A response with status 5 gets 2 << 6 | 1 = 0x81; an event without status gets 3 << 6 = 0xC0.
    h.flags = static_cast<uint8_t>(static_cast<uint8_t>(kind) << 6) | (status != 0 ? statusFlag : 0);
    h.reserved = 0;
    h.status = status;
    h.id = id;
    h.payloadSize = payloadSize;
}

// A malloc'd room that reaches the large size moves into a large
// buffer with the bytes it holds; a large one grows there.
void Message::growPayloadRoom(uint32_t payloadRoom)
{
    const size_t size = sizeof(MessageHeader) + std::min(payloadRoom, payloadSize());
    const size_t capacity = m_buffer.get_deleter().capacity;
    if (size <= capacity)
        return;
    if (LargeBuffers::isCached(capacity)) {
        const LargeBuffers::Block grown = LargeBuffers::shared().grow({m_buffer.get(), capacity}, size);
        // grow has already consumed the old block, so the pointer is dropped without running its
        // deleter. If grow throws, this line is not reached and the message keeps its buffer.
        m_buffer.release();
        m_buffer = Buffer(grown.data, FreeBuffer{grown.capacity});
    } else if (LargeBuffers::isCached(size)) {
        Buffer grown = allocate(uint32_t(size - sizeof(MessageHeader)), false);
        // Only the old capacity is copied, which is less than size here: growing from 40000 to
        // 70000 bytes copies 40000. The assignment then frees the malloc'd buffer.
        std::memcpy(grown.get(), m_buffer.get(), capacity);
        m_buffer = std::move(grown);
    } else {
        void* grown = std::realloc(m_buffer.get(), size);
        // A failed realloc leaves the old block valid and still owned by m_buffer.
        if (grown == nullptr)
            throw std::bad_alloc();
        m_buffer.release();
        m_buffer = Buffer(static_cast<uint8_t*>(grown), FreeBuffer{size});
    }
}

Message::Message(const Message& other)
    : m_buffer(allocate(other.payloadSize(), false))
{
    std::memcpy(m_buffer.get(), other.data(), other.size());
}

Message::~Message()
{
    if (m_reservedOn == nullptr)
        return;
    // The cost is worked out while the buffer still exists, and released only after the memory is
    // freed, so the budget never offers room that is still occupied.
    const uint64_t cost = Qorvan::ZAMP::MessageQueue::costOf(*this);
    m_buffer.reset();
    m_reservedOn->release(cost);
}

bool Message::takeReservation(const Qorvan::ZAMP::ConnectionBudget* budget)
{
    // Without the null test, a null budget would match a message that holds no reservation.
    if (m_reservedOn == nullptr || m_reservedOn != budget)
        return false;
    m_reservedOn = nullptr;
    return true;
}

uint32_t Message::nextId()
{
    // Relaxed order is enough, since the counter publishes no other data and the atomic increment
    // alone keeps concurrent draws distinct.
    return g_nextMessageId.fetch_add(1, std::memory_order_relaxed);
}

Message* Message::createRequest(uint32_t command, uint32_t payloadSize, const void* payload)
{
    return new Message(MessageKind::Request, nextId(), command, 0, payloadSize, payload);
}

Message* Message::createResponse(uint32_t id, uint32_t command, uint32_t payloadSize, const void* payload)
{
    return createStatusResponse(id, command, 0, payloadSize, payload);
}

Message* Message::createStatusResponse(uint32_t id, uint32_t command, uint16_t status, uint32_t payloadSize,
                                       const void* payload)
{
    return new Message(MessageKind::Response, id, command, status, payloadSize, payload);
}

Message* Message::createEvent(uint32_t command, uint32_t payloadSize, const void* payload)
{
    return new Message(MessageKind::Event, 0, command, 0, payloadSize, payload);
}

Message* Message::createUnfilled(MessageKind kind, uint32_t id, uint32_t command, uint32_t payloadSize)
{
    Message* message = new Message(allocate(payloadSize, false));
    message->writeHeader(kind, id, command, 0, payloadSize);
    return message;
}

Message* Message::createReserved(Qorvan::ZAMP::ConnectionBudget& budget, MessageKind kind, uint32_t id,
                                 uint32_t command, uint32_t payloadSize, bool zeroed)
{
    checkPayloadSize(payloadSize);
    const uint64_t cost = Qorvan::ZAMP::MessageQueue::costOf(sizeof(MessageHeader) + uint64_t{payloadSize});
    if (!budget.reserveIfRoom(cost))
        return nullptr;
    Message* message = nullptr;
    try {
        message = new Message(allocate(payloadSize, zeroed));
    } catch (...) {
        // No message exists yet whose destructor could return the cost, so it is given back here
        // before the exception goes on.
        budget.release(cost);
        throw;
    }
    // Only the pointer is kept, so the budget must outlive the reservation.
    message->m_reservedOn = &budget;
    message->writeHeader(kind, id, command, 0, payloadSize);
    return message;
}
