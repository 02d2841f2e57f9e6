#include "workers/AbstractWorker.h"

#include <stdexcept>
#include <utility>

#include "platform/DataPacker.h"
#include "platform/EventLoopPosix.h"
#include "platform/Log.h"
#include "workers/AbstractClient.h"
#include "workers/SessionRegistry.h"
#include "workers/WorkerMessages.h"

AbstractWorker::~AbstractWorker()
{
    // The own loop goes first, so that its thread no longer runs this worker.
    if (m_client == nullptr)
        m_ownLoop.reset();
    if (m_sessionId != 0)
        unregisterSession(this);
}

void AbstractWorker::attachToEventLoop(AbstractEventLoop*) {}

void AbstractWorker::detachFromEventLoop(AbstractEventLoop*) {}

AbstractEventLoop* AbstractWorker::currentLoop() const
{
    return m_client != nullptr ? m_client->eventLoop() : m_ownLoop.get();
}

void AbstractWorker::attachClient(AbstractClient* client)
{
    if (m_client != nullptr)
        throw std::runtime_error("Client attached");
    // Stops and joins the own loop's thread: from here on nothing of this
    // worker runs there, and its registrations go with the loop.
    m_ownLoop.reset();
    m_client = client;
    attachToEventLoop(client->eventLoop());
}

void AbstractWorker::detachClient()
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    if (m_client == nullptr)
        throw std::runtime_error("No client attached");
    // All or nothing: the loop, its registrations and its thread are had
    // before the worker leaves its client, so that a loop or thread that
    // cannot be made (descriptors or threads used up) leaves it attached as
    // it was. The own loop is not running while the worker's sources join it,
    // and the client's loop runs nothing of the worker meanwhile: this is its
    // thread, or it has stopped.
    auto ownLoop = std::make_unique<EventLoopPosix>();
    attachToEventLoop(ownLoop.get());
    AbstractClient* client = std::exchange(m_client, nullptr);
    m_ownLoop = std::move(ownLoop);
    try {
        m_ownLoop->start();
    } catch (...) {
        m_ownLoop.reset();
        m_client = client;
        throw;
    }
    detachFromEventLoop(client->eventLoop());
}

void AbstractWorker::destroy()
{
    // A worker that was never attached runs on no loop.
    if (AbstractEventLoop* loop = currentLoop())
        detachFromEventLoop(loop);
    delete this;
}

void AbstractWorker::releaseSession()
{
    if (m_sessionId != 0)
        unregisterSession(this);
}

void AbstractWorker::sendToClient(std::unique_ptr<Message> message, uint32_t channel)
{
    if (m_client != nullptr)
        m_client->send(std::move(message), channel);
}

void AbstractWorker::clearClientQueue(uint32_t channel)
{
    if (m_client != nullptr)
        m_client->clearQueue(channel);
}

uint64_t AbstractWorker::clientQueueSize(uint32_t channel) const
{
    return m_client != nullptr ? m_client->queueSize(channel) : 0;
}

uint32_t AbstractWorker::clientNumber() const
{
    return m_client != nullptr ? m_client->number() : 0;
}

std::unique_ptr<Message> AbstractWorker::handleRequest(const Message& request)
{
    switch (request.command()) {
    case commandCreateSession:
        return createSession(request.id());
    case commandCloseSession:
        return closeSession(request.id());
    default:
        throw std::runtime_error("Unknown command");
    }
}

std::unique_ptr<Message> AbstractWorker::createSession(uint32_t requestId)
{
    if (m_sessionId != 0)
        throw std::runtime_error("Session active");
    registerSession(this, m_client->admitSession());
    logPrintf(LogLevelInfo, "Client #%u created session #%08x", clientNumber(), m_sessionId);
    DataPacker payload;
    payload.putUInt32(m_sessionId);
    return responseMessage(requestId, commandCreateSession, payload);
}

std::unique_ptr<Message> AbstractWorker::closeSession(uint32_t requestId)
{
    if (m_sessionId == 0)
        throw std::runtime_error("No session");
    logPrintf(LogLevelInfo, "Client #%u closed session #%08x", clientNumber(), m_sessionId);
    unregisterSession(this);
    return emptyResponse(requestId, commandCloseSession);
}
