/*
 * Builds the messages workers send, putting the raw pointers from Message's factories straight
 * into unique_ptr. Replies and events with a packed payload are made directly, while those whose
 * size a request drives go through reservedMessage, and reservedReply adds an exception for a
 * refused reservation. The client may be null in the functions that take one.
 */
#include "workers/WorkerMessages.h"

#include <stdexcept>
#include <string>

#include "workers/AbstractClient.h"

std::unique_ptr<Message> responseMessage(uint32_t id, uint32_t command, const DataPacker& payload)
{
    return std::unique_ptr<Message>(Message::createResponse(id, command, payload.size(), payload.data()));
}

std::unique_ptr<Message> emptyResponse(uint32_t id, uint32_t command)
{
    return std::unique_ptr<Message>(Message::createResponse(id, command));
}

std::unique_ptr<Message> statusResponse(uint32_t id, uint32_t command, uint16_t status)
{
    return std::unique_ptr<Message>(Message::createStatusResponse(id, command, status));
}

std::unique_ptr<Message> eventMessage(uint32_t command, const DataPacker& payload)
{
    return std::unique_ptr<Message>(Message::createEvent(command, payload.size(), payload.data()));
}

std::unique_ptr<Message> reservedMessage(AbstractClient* client, MessageKind kind, uint32_t id, uint32_t command,
                                         uint64_t payloadSize, bool zeroed)
{
    // Compared in 64 bits, before the narrowing below: a size of 4294967304 would otherwise wrap
    // to 8 and pass as a tiny message.
    if (payloadSize > Message::maxPayloadSize)
        throw std::runtime_error("Message to large");
    const auto size = static_cast<uint32_t>(payloadSize);
    if (client != nullptr)
        return client->reserveMessage(kind, id, command, size, zeroed);
    if (zeroed)
        return std::unique_ptr<Message>(new Message(kind, id, command, 0, size, nullptr));
    return std::unique_ptr<Message>(Message::createUnfilled(kind, id, command, size));
}

std::unique_ptr<Message> reservedReply(AbstractClient* client, uint32_t id, uint32_t command, uint64_t payloadSize,
                                       bool zeroed)
{
    std::unique_ptr<Message> reply = reservedMessage(client, MessageKind::Response, id, command, payloadSize, zeroed);
    // A null result becomes an exception here, so callers can fill the returned reply without
    // checking it.
    if (!reply)
        throw std::runtime_error("Reply of " + std::to_string(payloadSize) +
                                 " bytes exceeds what this peer may hold; fetch it in parts");
    return reply;
}

void sendIfAttached(AbstractClient* client, std::unique_ptr<Message> message, uint32_t channel)
{
    // The message is taken by value, so the caller has given it up in either case.
    if (client != nullptr)
        client->send(std::move(message), channel);
}
