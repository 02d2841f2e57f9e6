#include "workers/WorkerMessages.h"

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

void sendIfAttached(AbstractClient* client, std::unique_ptr<Message> message, uint32_t channel)
{
    if (client != nullptr)
        client->send(std::move(message), channel);
}
