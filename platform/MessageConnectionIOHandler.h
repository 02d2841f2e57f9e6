#pragma once

#include "platform/BudgetReservation.h"
#include "platform/Connection.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "platform/ConnectionBudget.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Qorvan::ZAMP {

// Called once per complete received message. The message belongs to the
// handler and is destroyed when the callback returns (also when it throws);
// a callback that keeps anything of it copies it.
using MessageCallback = void (*)(void* context, Message* message);

// Turns one non-blocking stream connection into whole protocol messages both
// ways. Receiving reassembles each message from as many reads as the network
// needs, one read per onReadable; a read between messages serves every
// message it holds whole. Sending goes through three channels: a
// message once begun is finished before any other byte is written; otherwise
// the lowest-numbered channel that holds a message sends next, one whole
// message at a time.
//
// Locks, in the order they nest: the write lock (held for a whole flush, so
// one thread at a time writes to the socket), a channel's mutex, that
// channel's queue mutex, and within the queue's the large buffers' lock.
// Enqueueing takes only a channel's two, so a sender waits at most for one
// write of that channel's front message. The budget's own locks are taken
// with none of these held, but in the flush, which gives back what it has
// written.
//
// With a budget, everything the connection holds is held against it at its
// cost in memory (MessageQueue::costOf): the room of the message being
// received, reserved before it is made or grows and held until the message
// that fills it is freed after it was served, and every queued message,
// reserved before it is queued or, when it was made through
// Message::createReserved, before it was made; each is given back once its
// memory is freed. A message that the budget refuses is not queued.
class MessageConnectionIOHandler {
public:
    static constexpr uint32_t channelCount = 3;

    // A write that would block; it only ends the current flush and never
    // leaves the handler.
    class EWSAWouldBlock : public std::runtime_error {
    public:
        EWSAWouldBlock();
    };

    // Takes ownership of the connection. The budget, when given, must outlive
    // the handler; without one what the connection holds is not bounded.
    MessageConnectionIOHandler(Connection* connection, MessageCallback callback, void* context,
                               ConnectionBudget* budget = nullptr);
    // Destroys the queued messages and a partly received message (giving
    // their bytes back), and then the connection, which closes the socket.
    virtual ~MessageConnectionIOHandler();
    MessageConnectionIOHandler(const MessageConnectionIOHandler&) = delete;
    MessageConnectionIOHandler& operator=(const MessageConnectionIOHandler&) = delete;

    Connection* connection() const { return m_connection.get(); }

    // One receive step: one read, and the callback for every message that
    // it completes. A read that would block or was interrupted does nothing.
    // Throws std::runtime_error when the peer has closed ("bytesRead == 0"),
    // the read fails ("read() failed!") or a header announces more than the
    // largest payload ("Message to large", before anything is allocated) or
    // the budget refuses the room the message needs ("Connection budget
    // exceeded"); the owner then ends the connection.
    void onReadable();
    // While input is held back, no further message is served, also none
    // that a read has taken already: those wait for serveStaged. From the
    // loop thread, in a callback too.
    void holdInput(bool held) { m_inputHeld = held; }
    bool isInputHeld() const { return m_inputHeld; }
    // Serves the messages that a read took and that wait behind held-back
    // input, until input is held back again. Throws as onReadable.
    void serveStaged();
    // Whether a message's header has come and its payload not yet whole.
    bool isMessageIncomplete() const { return m_current != nullptr; }
    // Every byte received so far.
    uint64_t receivedBytes() const { return m_receivedBytes; }
    // Drops the partly received message, if any, and gives its bytes back:
    // for an owner that ends the connection and reads no more. A message
    // being served (from within the callback) is not incomplete: it keeps
    // its room until it is freed.
    void dropIncomplete();

    // Takes ownership of the message and queues it on the channel (0-2);
    // writes nothing. A reservation that the message was made with on this
    // connection's budget is taken over. False when the budget refuses it:
    // the message is destroyed, and the budget ends the connection.
    // std::out_of_range for another channel, and the message is destroyed.
    bool enqueue(Message* message, uint32_t channel);
    // What a message of that many bytes (header included) would cost if it
    // were queued on the channel now (MessageQueue::pushCost).
    uint64_t pushCost(uint64_t messageBytes, uint32_t channel) const;
    // Writes queued messages until every queue is empty (true) or the socket
    // would block (false): output is then waiting, and the owner asks its loop
    // for FD_WRITE (AbstractEventLoop::requestWriteEvent) and flushes again
    // when it comes. Throws std::runtime_error when a write fails
    // ("write() failed!") or writes nothing ("bytesWritten == 0").
    bool flush();
    // Destroys the channel's queued messages, except a partly written front
    // message, which stays to be finished.
    void clearQueue(uint32_t channel);
    // The channel's queued messages, a partly written one included.
    size_t queueSize(uint32_t channel) const;
    // What the channel's queued messages cost in memory, a partly written
    // one whole.
    uint64_t queuedCost(uint32_t channel) const;
    bool allQueuesEmpty() const;
    bool isQueueEmpty(uint32_t channel) const;

    // Only while no receive step can run (the loop thread is the only reader).
    void setCallback(MessageCallback callback, void* context);
    void invokeCallback(Message* message);

private:
    // What a message whose payload is to come has room for at first.
    static constexpr uint32_t initialPayloadRoom = 64 * 1024;
    // What one read between messages takes at most.
    static constexpr size_t stageBytes = 4096;
    static_assert(stageBytes < initialPayloadRoom);

    struct SendChannel {
        mutable std::mutex mutex;
        MessageQueue queue;
    };

    SendChannel& channel(uint32_t number) const { return *m_channels.at(number); }
    void writeSome(SendChannel& channel, bool wholeRun);
    bool beginMessage(const MessageHeader& header);
    void receivePayload();
    void completeMessage();
    // Holds the cost of a receive buffer with that much payload room; throws
    // when the budget refuses.
    void holdRoom(uint32_t payloadRoom);
    // Gives back the cost of freed messages.
    void released(uint64_t cost);
    // The count of a read; -1 for a read that would block or was interrupted.
    int64_t receive(void* buffer, size_t length);

    // Destroyed last: the socket closes after every message has gone.
    std::unique_ptr<Connection> m_connection;
    // What a read between messages took and is not served yet, between
    // receive steps: a header cut short, or the messages behind held-back
    // input.
    std::array<uint8_t, stageBytes> m_stage;
    // The stage's bytes not yet served: from m_stageBegin to m_staged.
    size_t m_stageBegin = 0;
    size_t m_staged = 0;
    bool m_inputHeld = false;
    // Payload bytes received of the current message.
    uint32_t m_received = 0;
    // Payload bytes the current message has room for so far.
    uint32_t m_room = 0;
    std::unique_ptr<Message> m_current;
    ConnectionBudget* m_budget;
    // What the current message holds of the budget.
    BudgetReservation m_roomHeld;
    uint64_t m_receivedBytes = 0;
    std::vector<std::unique_ptr<SendChannel>> m_channels;
    MessageCallback m_callback;
    void* m_context;
    std::mutex m_writeLock;

public:
    // Drops the partly received message (giving its bytes back) and every
    // queued message of the three channels, partly written ones too: for an
    // owner whose connection reads and writes no more, so that what it held
    // is freed on the owner's thread rather than where the handler is
    // destroyed.
    void discardAll();
};

} // namespace Qorvan::ZAMP
