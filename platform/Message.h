#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

// The header and payload sizes travel little-endian and are read in place
// from the message buffer.
static_assert(std::endian::native == std::endian::little, "zolma runs on little-endian hosts");

// Bits 6-7 of the flags byte. A received header may carry any value here,
// 0 included; the receiver decides what to do with it.
enum class MessageKind : uint8_t {
    Request = 1,
    Response = 2,
    Event = 3,
};

// The 16 bytes that open every message, exactly as they travel.
struct MessageHeader {
    uint32_t command;
    uint8_t flags;        // bit 0: status present; bits 6-7: MessageKind
    uint8_t reserved;
    uint16_t status;      // 0 unless flags bit 0 is set
    uint32_t id;
    uint32_t payloadSize; // bytes of payload that follow the header
};
static_assert(sizeof(MessageHeader) == 16);

// The request-id counter shared by every thread; ids wrap from 0xFFFFFFFF to 0.
extern std::atomic<uint32_t> g_nextMessageId;

namespace Qorvan::ZAMP {
class ConnectionBudget;
}

// One protocol message: header and payload in a single buffer, laid out as it
// is written to the socket. A message has one owner at a time.
class Message {
public:
    static constexpr uint32_t maxPayloadSize = 0x10000000;
    static constexpr uint8_t statusFlag = 0x01;

    // With a null payload the payload bytes are zero until the caller fills
    // them in place through payload().
    Message(MessageKind kind, uint32_t id, uint32_t command, uint16_t status, uint32_t payloadSize,
            const void* payload);
    // For a received header; the receiver then fills the payload.
    explicit Message(const MessageHeader& header);
    // For a received header whose payload is still to come: the buffer has
    // room for only the first payloadRoom bytes of it (at most its size),
    // not initialised, and grows with growPayloadRoom as the bytes arrive, so
    // that an announced size costs nothing until it is sent. Until every
    // payload byte has been written, the message is its receiver's alone:
    // size() and data() already count the whole payload.
    Message(const MessageHeader& header, uint32_t payloadRoom);
    // A copy holds no reservation.
    Message(const Message& other);
    Message& operator=(const Message&) = delete;
    // Frees the buffer, then gives back the reservation it still holds.
    ~Message();

    // The caller owns the message these return.
    static Message* createRequest(uint32_t command, uint32_t payloadSize = 0, const void* payload = nullptr);
    static Message* createResponse(uint32_t id, uint32_t command, uint32_t payloadSize = 0,
                                   const void* payload = nullptr);
    static Message* createStatusResponse(uint32_t id, uint32_t command, uint16_t status,
                                         uint32_t payloadSize = 0, const void* payload = nullptr);
    static Message* createEvent(uint32_t command, uint32_t payloadSize = 0, const void* payload = nullptr);
    // A response (with this id) or an event whose payload is not initialised:
    // for a caller that writes every payload byte in place before the
    // message leaves, where zeroing first would cost a pass over it.
    static Message* createUnfilled(MessageKind kind, uint32_t id, uint32_t command, uint32_t payloadSize);
    // The one way a message whose size a peer's request drives is made: its
    // cost in memory (MessageQueue::costOf) is reserved on the budget first
    // (ConnectionBudget::reserveIfRoom), then its buffer is allocated, the
    // payload zeroed or left for the caller to fill. Null when the budget
    // has no room for it now; nothing is allocated then. The message holds
    // the reservation until a queue takes it over (takeReservation), and
    // gives it back once its buffer is freed otherwise. "Message to large"
    // beyond the largest payload.
    static Message* createReserved(Qorvan::ZAMP::ConnectionBudget& budget, MessageKind kind, uint32_t id,
                                   uint32_t command, uint32_t payloadSize, bool zeroed);

    // Draws the id of the next request: the counter's value before the increment.
    static uint32_t nextId();

    uint32_t command() const { return header().command; }
    MessageKind kind() const { return static_cast<MessageKind>(header().flags >> 6); }
    uint32_t id() const { return header().id; }
    bool hasStatus() const { return (header().flags & statusFlag) != 0; }
    uint16_t status() const { return hasStatus() ? header().status : 0; }
    const uint8_t* payload() const { return m_buffer.get() + sizeof(MessageHeader); }
    uint8_t* payload() { return m_buffer.get() + sizeof(MessageHeader); }
    uint32_t payloadSize() const { return header().payloadSize; }
    const uint8_t* data() const { return m_buffer.get(); }
    size_t size() const { return sizeof(MessageHeader) + payloadSize(); }
    // What its buffer holds: its size, in whole pages for a large buffer
    // (LargeBuffers::capacityFor), or less while the payload is still to come.
    size_t capacity() const { return m_buffer.get_deleter().capacity; }

    // Room for the first payloadRoom payload bytes (at most the payload's
    // size); the bytes already there stay. Only for a message made with room
    // for part of its payload. std::bad_alloc when it cannot grow; the
    // message is then as it was.
    void growPayloadRoom(uint32_t payloadRoom);

    // Hands the reservation of the message's cost over to the caller when it
    // was made on that budget: the caller gives the cost back from then on.
    // False when the message holds none there.
    bool takeReservation(const Qorvan::ZAMP::ConnectionBudget* budget);

private:
    // Knows where its buffer came from by its size: below
    // LargeBuffers::smallest from malloc, else from the large buffers.
    struct FreeBuffer {
        FreeBuffer() noexcept
            : capacity(0)
        {
        }
        explicit FreeBuffer(size_t bytes) noexcept
            : capacity(bytes)
        {
        }
        void operator()(uint8_t* buffer) const;
        size_t capacity;
    };
    using Buffer = std::unique_ptr<uint8_t, FreeBuffer>;

    explicit Message(Buffer buffer)
        : m_buffer(std::move(buffer))
    {
    }
    static Buffer allocate(uint32_t payloadSize, bool zeroed);
    void writeHeader(MessageKind kind, uint32_t id, uint32_t command, uint16_t status, uint32_t payloadSize);
    const MessageHeader& header() const { return *reinterpret_cast<const MessageHeader*>(m_buffer.get()); }
    MessageHeader& header() { return *reinterpret_cast<MessageHeader*>(m_buffer.get()); }

    Buffer m_buffer;
    // The budget its cost is reserved on, if any.
    Qorvan::ZAMP::ConnectionBudget* m_reservedOn = nullptr;
};
