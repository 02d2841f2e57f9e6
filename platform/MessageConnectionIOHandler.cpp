#include "platform/MessageConnectionIOHandler.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Qorvan::ZAMP {

MessageConnectionIOHandler::EWSAWouldBlock::EWSAWouldBlock()
    : std::runtime_error("EWSAWouldBlock")
{
}

MessageConnectionIOHandler::MessageConnectionIOHandler(Connection* connection, MessageCallback callback, void* context,
                                                       ConnectionBudget* budget)
    : m_connection(connection)
    , m_budget(budget)
    , m_callback(callback)
    , m_context(context)
{
    for (uint32_t i = 0; i < channelCount; ++i)
        m_channels.push_back(std::make_unique<SendChannel>());
}

MessageConnectionIOHandler::~MessageConnectionIOHandler()
{
    for (const auto& target : m_channels)
        released(target->queue.clear());
    dropIncomplete();
}

void MessageConnectionIOHandler::onReadable()
{
    if (m_current)
        receivePayload();
    else
        receiveHeader();
}

int64_t MessageConnectionIOHandler::receive(void* buffer, size_t length)
{
    const int64_t n = m_connection->read(buffer, length);
    if (n == 0)
        throw std::runtime_error("bytesRead == 0");
    // poll may report a socket readable that has nothing to read after all.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw std::runtime_error("read() failed!");
    if (n > 0)
        m_receivedBytes += uint64_t(n);
    return n;
}

void MessageConnectionIOHandler::reserveRoom(uint64_t bytes)
{
    if (!m_budget)
        return;
    if (!m_budget->reserve(bytes))
        throw std::runtime_error("Connection budget exceeded");
    m_reserved += bytes;
}

void MessageConnectionIOHandler::releaseRoom()
{
    released(std::exchange(m_reserved, 0));
}

void MessageConnectionIOHandler::released(uint64_t cost)
{
    if (m_budget && cost != 0)
        m_budget->release(cost);
}

void MessageConnectionIOHandler::dropIncomplete()
{
    m_current.reset();
    m_received = 0;
    releaseRoom();
}

void MessageConnectionIOHandler::receiveHeader()
{
    // At most the rest of the header: a second message in the same segment
    // waits for the next step.
    const int64_t n = receive(reinterpret_cast<uint8_t*>(&m_header) + m_received, sizeof m_header - m_received);
    if (n < 0)
        return;
    m_received += uint32_t(n);
    if (m_received < sizeof m_header)
        return;
    m_received = 0;
    // The announced size is the peer's word: room is made as the bytes come.
    m_room = std::min(m_header.payloadSize, initialPayloadRoom);
    // A size beyond the largest is refused by the message itself; a message
    // without payload is served at once and held by nobody.
    if (m_header.payloadSize != 0 && m_header.payloadSize <= Message::maxPayloadSize)
        reserveRoom(MessageQueue::costOf(sizeof m_header + m_room));
    auto message = std::make_unique<Message>(m_header, m_room);
    if (message->payloadSize() != 0)
        m_current = std::move(message);
    else
        invokeCallback(message.get());
}

void MessageConnectionIOHandler::receivePayload()
{
    // The room doubles, up to the payload's size, each time what has come
    // fills it.
    if (m_received == m_room) {
        const auto room = uint32_t(std::min<uint64_t>(uint64_t(m_room) * 2, m_current->payloadSize()));
        reserveRoom(room - m_room);
        m_room = room;
        m_current->growPayloadRoom(m_room);
    }
    // Straight into the message's own buffer.
    const int64_t n = receive(m_current->payload() + m_received, m_room - m_received);
    if (n < 0)
        return;
    m_received += uint32_t(n);
    if (m_received < m_current->payloadSize())
        return;
    m_received = 0;
    // The room is given back once the message is freed, also when the
    // callback throws.
    const auto giveBack = [this](Message* complete) {
        delete complete;
        releaseRoom();
    };
    const std::unique_ptr<Message, decltype(giveBack)> message(m_current.release(), giveBack);
    invokeCallback(message.get());
}

// What a message costs depends on what its channel holds: it is reserved
// under the channel's lock, which every push and write of the channel takes.
bool MessageConnectionIOHandler::enqueue(Message* message, uint32_t number)
{
    std::unique_ptr<Message> owned(message);
    SendChannel& target = channel(number);
    std::lock_guard<std::mutex> lock(target.mutex);
    const uint64_t cost = target.queue.pushCost(*owned);
    if (m_budget && cost != 0 && !m_budget->reserve(cost))
        return false;
    target.queue.push(std::move(owned));
    return true;
}

// A run of whole messages of one channel goes out in one write: the next
// message is chosen by channel only where one ends, so a run is no more than
// the messages it holds written one after the other.
void MessageConnectionIOHandler::writeSome(SendChannel& target, bool wholeRun)
{
    const MessageQueue::Bytes bytes = target.queue.pending(wholeRun);
    const int64_t n = m_connection->write(bytes.data, bytes.size);
    if (n > 0) {
        released(target.queue.consume(size_t(n)));
        return;
    }
    if (n == 0)
        throw std::runtime_error("bytesWritten == 0");
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        throw EWSAWouldBlock();
    // An interrupted write is tried again by the flush.
    if (errno != EINTR)
        throw std::runtime_error("write() failed!");
}

bool MessageConnectionIOHandler::flush()
{
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    try {
        while (!allQueuesEmpty()) {
            // Finish what was begun.
            for (const auto& target : m_channels) {
                std::lock_guard<std::mutex> lock(target->mutex);
                while (target->queue.frontBegun())
                    writeSome(*target, false);
            }
            // Start from the lowest channel that has a message.
            for (const auto& target : m_channels) {
                std::lock_guard<std::mutex> lock(target->mutex);
                if (!target->queue.empty()) {
                    writeSome(*target, true);
                    break;
                }
            }
        }
    } catch (const EWSAWouldBlock&) {
        return false;
    }
    return true;
}

void MessageConnectionIOHandler::clearQueue(uint32_t number)
{
    SendChannel& target = channel(number);
    std::lock_guard<std::mutex> lock(target.mutex);
    released(target.queue.clearUnbegun());
}

size_t MessageConnectionIOHandler::queueSize(uint32_t number) const
{
    const SendChannel& target = channel(number);
    std::lock_guard<std::mutex> lock(target.mutex);
    return target.queue.size();
}

uint64_t MessageConnectionIOHandler::queuedCost(uint32_t number) const
{
    return channel(number).queue.cost();
}

bool MessageConnectionIOHandler::allQueuesEmpty() const
{
    for (const auto& target : m_channels) {
        if (!target->queue.empty())
            return false;
    }
    return true;
}

bool MessageConnectionIOHandler::isQueueEmpty(uint32_t number) const
{
    const SendChannel& target = channel(number);
    std::lock_guard<std::mutex> lock(target.mutex);
    return target.queue.empty();
}

void MessageConnectionIOHandler::setCallback(MessageCallback callback, void* context)
{
    m_callback = callback;
    m_context = context;
}

void MessageConnectionIOHandler::invokeCallback(Message* message)
{
    if (m_callback)
        m_callback(m_context, message);
}

void MessageConnectionIOHandler::discardAll()
{
    dropIncomplete();
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    for (const auto& target : m_channels) {
        std::lock_guard<std::mutex> lock(target->mutex);
        released(target->queue.clear());
    }
}

} // namespace Qorvan::ZAMP
