#pragma once

#include <cstdint>
#include <memory>

#include "platform/AbstractEventLoop.h"
#include "platform/Message.h"
#include "workers/SessionAllowance.h"
#include "workers/WorkerType.h"

class AbstractClient;

// Base of every worker that serves a client: the device list or one opened
// instrument. A worker belongs to at most one client at a time and runs on
// the loop it is attached to: the client's loop while a client is attached,
// else a loop and thread of its own.
//
// A worker that holds a session (a process-wide number, see SessionRegistry.h)
// is detached instead of destroyed when its client closes it or goes away; it
// keeps running on its own loop until a later client attaches the session.
//
// Ownership: the client's dispatcher creates a worker with new; a worker
// without a session is ended with destroy(), a worker with one is detached and
// lives on. Workers take no lock of their own; the session registry's mutex
// guards every change of a session id and the attaching and detaching.
class AbstractWorker {
public:
    static constexpr uint32_t commandCreateSession = 0x107;
    static constexpr uint32_t commandCloseSession = 0x108;

    AbstractWorker() = default;
    AbstractWorker(const AbstractWorker&) = delete;
    AbstractWorker& operator=(const AbstractWorker&) = delete;
    // Deletes the own loop (stopping and joining its thread) when no client
    // is attached, then gives up the session.
    virtual ~AbstractWorker();

    virtual WorkerType type() const = 0;
    // Serves a request and returns the response, or null for none. Each
    // subclass serves its own commands and hands the others to its base;
    // this one serves 0x107 and 0x108 and fails every other command with
    // std::runtime_error "Unknown command".
    virtual std::unique_ptr<Message> handleRequest(const Message& request);

    // Moves the worker onto the client's loop; a detached worker's own loop is
    // stopped and deleted first. std::runtime_error "Client attached" when a
    // client is attached already. Takes no lock: openSession holds the
    // registry's mutex around it, and a new worker is reachable by no one else.
    void attachClient(AbstractClient* client);
    // Leaves the client and goes on on a new loop and thread of its own, all
    // under the registry's mutex. std::runtime_error "No client attached"
    // without a client. All or nothing: when the loop or its thread cannot be
    // made, the failure propagates and the worker stays attached as it was.
    // Called on the client's loop thread or after that thread has stopped.
    void detachClient();
    // Leaves the current loop and deletes the worker; for a worker without a
    // session.
    void destroy();

    // 0 when the worker holds no session. Read on the worker's own thread, or
    // under the registry's mutex.
    uint32_t sessionId() const { return m_sessionId; }
    // Gives up the session, if any; the worker stays attached.
    void releaseSession();

    // With a client attached the client queues the message on that send
    // channel; without one the message is destroyed unsent.
    void sendToClient(std::unique_ptr<Message> message, uint32_t channel);
    void clearClientQueue(uint32_t channel);
    // 0 without a client.
    uint64_t clientQueueSize(uint32_t channel) const;

protected:
    // Register and remove the worker's own sources with the loop it is about
    // to run on or to leave. Nothing here; a device worker moves its library
    // event.
    virtual void attachToEventLoop(AbstractEventLoop* loop);
    virtual void detachFromEventLoop(AbstractEventLoop* loop);

    AbstractClient* client() const { return m_client; }
    // The attached client's number, for log lines; 0 without a client.
    uint32_t clientNumber() const;

private:
    friend void registerSession(AbstractWorker* worker, std::unique_ptr<SessionAllowance> allowance);
    friend void unregisterSession(AbstractWorker* worker);
    friend void stopDetachedWorkers();

    std::unique_ptr<Message> createSession(uint32_t requestId);
    std::unique_ptr<Message> closeSession(uint32_t requestId);
    AbstractEventLoop* currentLoop() const;

    // Non-null only while the worker is detached.
    std::unique_ptr<AbstractEventLoop> m_ownLoop;
    // Not owned; null when no client is attached.
    AbstractClient* m_client = nullptr;
    uint32_t m_sessionId = 0;
    // Held with the session id, under the registry's mutex.
    std::unique_ptr<SessionAllowance> m_sessionAllowance;
};
