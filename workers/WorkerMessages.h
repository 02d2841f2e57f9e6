#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/DataPacker.h"
#include "platform/Message.h"

class AbstractClient;

// The messages workers build, owned from the moment they are made.

// A response whose payload is the packer's bytes.
std::unique_ptr<Message> responseMessage(uint32_t id, uint32_t command, const DataPacker& payload);
// A response with an empty payload.
std::unique_ptr<Message> emptyResponse(uint32_t id, uint32_t command);
// An error response with a status and no payload.
std::unique_ptr<Message> statusResponse(uint32_t id, uint32_t command, uint16_t status);
// A reply of one value: u8 for a bool (1 or 0), else the value's own width.
template <typename T>
std::unique_ptr<Message> valueResponse(uint32_t requestId, uint32_t command, T value)
{
    DataPacker payload;
    if constexpr (std::is_same_v<T, bool>)
        payload.putBool(value);
    else if constexpr (std::is_same_v<T, uint32_t>)
        payload.putUInt32(value);
    else if constexpr (std::is_same_v<T, uint64_t>)
        payload.putUInt64(value);
    else {
        static_assert(std::is_same_v<T, double>);
        payload.putDouble(value);
    }
    return responseMessage(requestId, command, payload);
}

// An event (id 0) whose payload is the packer's bytes.
std::unique_ptr<Message> eventMessage(uint32_t command, const DataPacker& payload);

// A message whose size a peer's request drives, made with its cost reserved
// on the client's account first (AbstractClient::reserveMessage), its
// payload zeroed or left to fill: null when the client has no room for it.
// Without a client (a detached worker) it is made unreserved. "Message to
// large" beyond the largest payload, before anything is reserved.
std::unique_ptr<Message> reservedMessage(AbstractClient* client, MessageKind kind, uint32_t id, uint32_t command,
                                         uint64_t payloadSize, bool zeroed);
// The same for a response: std::runtime_error "Reply of N bytes exceeds what
// this peer may hold; fetch it in parts" when the client has no room for it,
// before anything is built or asked of the instrument. The request fails
// with that text, and the client may ask for less.
std::unique_ptr<Message> reservedReply(AbstractClient* client, uint32_t id, uint32_t command, uint64_t payloadSize,
                                       bool zeroed);

// Queues the message on the client's send channel; with no client (a worker
// that is detached) the message is destroyed unsent.
void sendIfAttached(AbstractClient* client, std::unique_ptr<Message> message, uint32_t channel);
