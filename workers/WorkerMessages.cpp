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

void refuseWithoutRoom(const AbstractClient* client, uint64_t payloadBytes)
{
    // Replies go on channel 1.
    constexpr uint32_t replyChannel = 1;
    if (client != nullptr && !client->hasRoomFor(payloadBytes, replyChannel))
        throw std::runtime_error("Reply of " + std::to_string(payloadBytes) +
                                 " bytes exceeds what this peer may hold; fetch it in parts");
}

void sendIfAttached(AbstractClient* client, std::unique_ptr<Message> message, uint32_t channel)
{
    if (client != nullptr)
        client->send(std::move(message), channel);
}
