#include "platform/MessageConnectionIOHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    , m_roomHeld(budget)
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
    if (m_current) {
        receivePayload();
        return;
    }
    // A stage full of messages held back is served before more is read.
    if (m_staged < m_stage.size()) {
        const int64_t n = receive(m_stage.data() + m_staged, m_stage.size() - m_staged);
        if (n > 0)
            m_staged += size_t(n);
    }
    serveStaged();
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

// The room of the message being received counts at the cost of its buffer,
// which its growth follows.
void MessageConnectionIOHandler::holdRoom(uint32_t payloadRoom)
{
    if (!m_roomHeld.holdExactly(MessageQueue::costOf(sizeof(MessageHeader) + uint64_t(payloadRoom))))
        throw std::runtime_error("Connection budget exceeded");
}

void MessageConnectionIOHandler::released(uint64_t cost)
{
    BudgetReservation::giveBack(m_budget, cost);
}

void MessageConnectionIOHandler::dropIncomplete()
{
    m_current.reset();
    m_received = 0;
    m_staged = 0;
    m_stageBegin = 0;
    m_roomHeld.holdExactly(0);
}

// Between messages one read takes what has come up to the stage's size, and
// every message it holds whole is served from there: a peer that sends many
// small requests costs one read for a stage full of them, not one each. A
// header cut at the stage's end waits there for the next read, and so do
// the messages behind one after which the owner held input back; a payload
// that goes on beyond the stage is read straight into its message.
void MessageConnectionIOHandler::serveStaged()
{
    // What is served leaves the stage, also when a callback throws; an owner
    // that drops the connection in a callback empties it, and nothing more
    // is served.
    const auto compact = [this](void*) {
        std::memmove(m_stage.data(), m_stage.data() + m_stageBegin, m_staged - m_stageBegin);
        m_staged -= m_stageBegin;
        m_stageBegin = 0;
    };
    const std::unique_ptr<void, decltype(compact)> compactAtEnd(this, compact);
    while (!m_inputHeld && m_staged - m_stageBegin >= sizeof(MessageHeader)) {
        MessageHeader header;
        std::memcpy(&header, m_stage.data() + m_stageBegin, sizeof header);
        m_stageBegin += sizeof header;
        if (!beginMessage(header))
            continue;
        // The initial room is larger than the stage.
        const size_t taken = std::min<size_t>(m_staged - m_stageBegin, header.payloadSize);
        std::memcpy(m_current->payload(), m_stage.data() + m_stageBegin, taken);
        m_stageBegin += taken;
        m_received = uint32_t(taken);
        if (m_received < header.payloadSize)
            break;
        completeMessage();
    }
}

// A message without payload is served at once and held by nobody; one with
// a payload becomes the current message (true).
bool MessageConnectionIOHandler::beginMessage(const MessageHeader& header)
{
    // The announced size is the peer's word: room is made as the bytes come.
    m_room = std::min(header.payloadSize, initialPayloadRoom);
    // A size beyond the largest is refused by the message itself.
    if (header.payloadSize != 0 && header.payloadSize <= Message::maxPayloadSize)
        holdRoom(m_room);
    auto message = std::make_unique<Message>(header, m_room);
    if (message->payloadSize() == 0) {
        invokeCallback(message.get());
        return false;
    }
    m_current = std::move(message);
    return true;
}

void MessageConnectionIOHandler::receivePayload()
{
    // The room doubles, up to the payload's size, each time what has come
    // fills it.
    if (m_received == m_room) {
        const auto room = uint32_t(std::min<uint64_t>(uint64_t(m_room) * 2, m_current->payloadSize()));
        holdRoom(room);
        m_room = room;
        m_current->growPayloadRoom(m_room);
    }
    // Straight into the message's own buffer.
    const int64_t n = receive(m_current->payload() + m_received, m_room - m_received);
    if (n < 0)
        return;
    m_received += uint32_t(n);
    if (m_received == m_current->payloadSize())
        completeMessage();
}

// The message being served holds its room until it is freed, also when the
// callback throws or drops what is incomplete (an owner that ends the
// connection from within it): the room is the served message's own from
// here on, not the receiving's.
void MessageConnectionIOHandler::completeMessage()
{
    m_received = 0;
    BudgetReservation served(m_budget);
    served.adopt(m_roomHeld.bytes());
    m_roomHeld.handOver(m_roomHeld.bytes());
    // Destroyed before its room is given back.
    const std::unique_ptr<Message> message = std::move(m_current);
    invokeCallback(message.get());
}

// A message made with its cost reserved on this connection's budget
// (Message::createReserved) brings that reservation along, which covers it
// unless it is packed and opens a block. A message that needs more of the
// budget (a block of its own, or one to open) reserves it outside the
// channel's lock: a reservation can wait for the budgets' shared lock, or on
// the connection's own thread for memory that ended connections free, and
// every other sender of the channel (the server's loop, with an event for
// each device-list client) would wait for this channel's meanwhile. What
// another sender pushed in between can change the cost; what was reserved
// beyond it goes back when the reservation goes.
bool MessageConnectionIOHandler::enqueue(Message* message, uint32_t number)
{
    std::unique_ptr<Message> owned(message);
    SendChannel& target = channel(number);
    BudgetReservation reserved(m_budget);
    if (owned->takeReservation(m_budget))
        reserved.adopt(MessageQueue::costOf(*owned));
    for (;;) {
        uint64_t cost = 0;
        {
            std::lock_guard<std::mutex> lock(target.mutex);
            cost = target.queue.pushCost(*owned);
            if (cost <= reserved.bytes()) {
                // Costs what pushCost said, under the same lock.
                target.queue.push(std::move(owned));
                reserved.handOver(cost);
                return true;
            }
        }
        if (!reserved.holdExactly(cost))
            return false;
    }
}

uint64_t MessageConnectionIOHandler::pushCost(uint64_t messageBytes, uint32_t number) const
{
    const SendChannel& target = channel(number);
    std::lock_guard<std::mutex> lock(target.mutex);
    return target.queue.pushCost(messageBytes);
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
