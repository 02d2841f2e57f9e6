#pragma once

#include <cstdint>
#include <memory>

#include "platform/Message.h"
#include "workers/SessionAllowance.h"

class AbstractEventLoop;

// What a worker needs of the client connection it is attached to. Workers know
// nothing of sockets: the connection implements this.
class AbstractClient {
public:
    AbstractClient() = default;
    AbstractClient(const AbstractClient&) = delete;
    AbstractClient& operator=(const AbstractClient&) = delete;
    virtual ~AbstractClient() = default;

    // The client number, for log lines.
    virtual uint32_t number() const = 0;
    // Queues the message on the send channel (0-2) and flushes; the client
    // takes ownership. May be called on the client's loop thread and on the
    // server's loop thread at once.
    virtual void send(std::unique_ptr<Message> message, uint32_t channel) = 0;
    // Drops the messages queued on the channel, keeping one that is partly
    // written.
    virtual void clearQueue(uint32_t channel) = 0;
    // The number of messages queued on the channel.
    virtual uint64_t queueSize(uint32_t channel) const = 0;
    // A response or event of that payload size whose cost is reserved on the
    // client's account before its buffer is allocated (payload zeroed or
    // left to fill): the one way a worker makes a message whose size a
    // peer's request drives (see Message::createReserved). Null when the
    // client's peer address or the server has no room for it now; nobody is
    // ended and nothing waits. Sending it hands the reservation to the
    // queue; destroying it unsent gives it back.
    virtual std::unique_ptr<Message> reserveMessage(MessageKind kind, uint32_t id, uint32_t command,
                                                    uint32_t payloadSize, bool zeroed) = 0;
    // Ends the connection; called on the client's loop thread.
    virtual void disconnect() = 0;
    // The loop the attached worker runs on.
    virtual AbstractEventLoop* eventLoop() const = 0;
    // Admits one more session made through this client: the allowance that
    // the session keeps while it lasts. std::runtime_error "Too many
    // sessions" when the client's peer may make no more.
    virtual std::unique_ptr<SessionAllowance> admitSession() = 0;
};
