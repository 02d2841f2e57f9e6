#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/MessageConnectionIOHandler.h"
#include "platform/Timer.h"
#include "server/ClientDispatcher.h"
#include "server/limits/AddressCounter.h"
#include "server/limits/ConnectionAccount.h"
#include "server/limits/PeerLimits.h"
#include "workers/AbstractClient.h"

class AbstractEventLoop;
class AbstractWorker;
class Connection;
class EventLoopPosix;
class ZOLMA;
class ZOLMAConfig;

// One accepted connection of the server. It runs on a loop thread of its own:
// reassembles the peer's messages and hands each to its dispatcher, sends
// on the three channels of its message connection, sends a keep-alive request
// after 15 s without sending and ends the connection when the peer closes it,
// a read or write fails, or the peer makes no progress for the receive
// time-out (30 s): between messages any read is progress, within one only
// enough bytes or its end. It reads no request while its replies cost more
// than replyBacklogLimit. It holds at most one worker, which runs on the
// client's loop and sends through the client. What its peer holds of the
// server (the connection itself, its memory, sessions) is counted by the
// server's PeerLimits.
//
// The server's loop thread creates, starts and deletes the client, and sends
// it device-list events; an ended client is stopped on another thread of the
// server's before the loop thread deletes it. The worker lock guards the
// worker pointer between the client's and the server's loop thread: the
// client's thread takes it only to publish or take out the pointer; the
// server's thread holds it while it hands a client an event.
// Lock order: the worker lock, then the message connection's locks.
class ZOLMAClient : public AbstractClient, private ConnectionAccount::Owner {
public:
    static constexpr double keepAliveInterval = 15.0;
    static constexpr uint32_t responseChannel = 1;
    // What replies waiting to be sent may cost (MessageQueue::costOf) before
    // no request is read.
    static constexpr uint64_t replyBacklogLimit = 16 * 1024 * 1024;

    // Takes the client number, the connection and its admission, which it
    // gives back once its descriptors are closed.
    ZOLMAClient(ZOLMA* server, std::unique_ptr<Connection> connection, AddressSlot admission);
    // Stops the client, gives the number back and closes the connection.
    // Never on the client's own loop thread.
    ~ZOLMAClient() override;
    // Ends the loop thread, detaches or destroys the worker and frees the
    // messages the connection still holds: the part of the client's end that
    // waits for others or takes long. Once stopped, it does nothing.
    // Never on the client's own loop thread.
    void stop();
    // Asks the loop thread to end without waiting for it, so that the stop
    // of many clients waits for their threads side by side.
    void requestStop();

    // Set by the server right after construction, before start.
    void setConfiguration(const ZOLMAConfig* configuration) { m_dispatcher.setConfiguration(configuration); }
    void setDataRateLimit(double limit) { m_dispatcher.setDataRateLimit(limit); }
    // Starts the loop thread and both timers, and logs the connection.
    void start();

    uint32_t number() const override { return m_number; }
    AbstractEventLoop* eventLoop() const override;
    // Notes the time for the keep-alive, queues the message and flushes. A
    // write that fails because the peer has gone throws nothing: the loop
    // reports the end of the connection next.
    void send(std::unique_ptr<Message> message, uint32_t channel) override;
    void clearQueue(uint32_t channel) override;
    uint64_t queueSize(uint32_t channel) const override;
    // Reserved on the connection's account (Message::createReserved).
    std::unique_ptr<Message> reserveMessage(MessageKind kind, uint32_t id, uint32_t command, uint32_t payloadSize,
                                            bool zeroed) override;
    // Stops watching the socket and tells the server, which deletes the
    // client. Client's loop thread.
    void disconnect() override;
    bool isConnected() const { return m_connected.load(); }
    uint32_t peerAddress() const { return m_account.peerAddress(); }
    // Counted for the peer's address.
    std::unique_ptr<SessionAllowance> admitSession() override;

    // For the server's loop thread: whether the worker is a device-list
    // worker, and the event handed to it (a copy) when it is. A write that
    // fails while the peer is still there is logged, once per connection.
    // An event is never held back: a client whose queued messages would
    // cost more than the device-event backlog with it is ended instead, as
    // its account is for memory (its own loop ends it), and sent no more.
    bool watchesDeviceList();
    void sendDeviceListEvent(const Message& event);

    // The client's worker, for its dispatcher: the client's own thread is
    // the only one that changes the pointer, so it reads it without the lock.
    AbstractWorker* worker() const;
    // Makes the worker the client's, seen by the server's thread too.
    void publishWorker(AbstractWorker* worker);
    // Closes the worker (0x100): one that holds a session is detached and
    // lives on, one without is destroyed. When a session's worker cannot be
    // detached, the failure propagates and the worker stays this client's.
    void detachWorker();
    // A worker whose session cannot go on without this client (no descriptor
    // or thread for a loop of its own) ends here: its session goes with it
    // and its instrument is closed. Nothing is thrown.
    void closeOrDestroyWorker(AbstractWorker* worker) noexcept;
    // The peer's token for an attach (see PeerLimits::takeAttachToken).
    AttachToken takeAttachToken();

private:
    static void messageReceivedCallback(void* context, Message* message);
    static void socketEventCallback(void* context, Connection* socket, short networkEvents);
    static void keepAliveTimerCallback(void* context, void* timer);
    static void timeoutTimerCallback(void* context, void* timer);
    static void accountEndedCallback(void* context, void*);
    // Logs the connection on the client's own thread, as it begins.
    static void announceCallback(void* context, void*);
    // ConnectionAccount::Owner
    bool isOwnThread() const override;
    void endSoon() override;
    // Chosen to end (for memory or the device-list backlog): shuts the
    // socket down, so that the peer sees the end at once, and ends.
    void onAccountEnded();
    void onMessage(const Message& message);
    void onSocketEvent(int networkEvents);
    void onKeepAliveTimer();
    void onTimeoutTimer();
    void noteProgress(bool betweenMessages);
    // Re-arms the timer for what is left of the interval since `last` (true),
    // or for a whole interval when it has passed (false).
    static bool waitOutRest(Timer& timer, int64_t last, double interval);
    void flush();
    void holdBackInput();
    // The client's own end of its connection (the peer's close, a failure,
    // the receive time-out): closes the worker, frees the queues and gives
    // the budget back on this thread, then disconnects.
    void end();
    // Closes the worker, frees the queues and closes the account; on the
    // client's thread or once it has stopped.
    void releaseHeld();
    // What the messages waiting on all three channels cost, as the
    // connection's account counts them.
    uint64_t queuedCost() const;
    void readRemaining();

    AbstractWorker* takeWorker();
    void closeWorker(AbstractWorker* worker);
    // Whether the connection is open and its worker serves the device list;
    // under the worker lock.
    bool watchingDeviceList() const;

    ZOLMA* m_server;
    // Given back after every descriptor of the client is closed: destroyed
    // last.
    AddressSlot m_admission;
    // Outlives the message connection, which gives its bytes back to it.
    ConnectionAccount m_account;
    Qorvan::ZAMP::MessageConnectionIOHandler m_connection;
    Timer m_keepAliveTimer{keepAliveInterval};
    Timer m_receiveTimer;
    ClientDispatcher m_dispatcher;
    // Monotonic nanoseconds of the last send (from the client's or the
    // server's loop thread) and of the last progress of the peer (the
    // client's thread), and the bytes received by then.
    std::atomic<int64_t> m_lastSend{0};
    int64_t m_lastReceive = 0;
    uint64_t m_receivedAtLastProgress = 0;
    // Declared after what it watches, so that it goes first.
    std::unique_ptr<EventLoopPosix> m_loop;
    uint32_t m_number = 0;
    // Owned while it holds no session; see detachWorker.
    AbstractWorker* m_worker = nullptr;
    std::mutex m_workerMutex;
    std::atomic<bool> m_connected{true};
    // Set from a blocked flush to the FD_WRITE it asked for: senders then
    // only queue, instead of each trying a write that would block.
    std::atomic<bool> m_outputWaiting{false};
    // Set once the peer's close has come, while the last messages are read.
    bool m_closing = false;
    // Its thread ran and logged the connection; read once it has stopped.
    bool m_announced = false;
    // A device-list event could not be written; server's loop thread.
    bool m_eventSendFailed = false;
};
