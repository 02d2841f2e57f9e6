#pragma once

#include "platform/AbstractThread.h"
#include "platform/Event.h"

#include <atomic>
#include <map>

class Connection;
class Timer;

// Network events reported to a socket callback, with the values owners know
// them by.
constexpr short FD_READ = 0x01;
constexpr short FD_WRITE = 0x02;
constexpr short FD_ACCEPT = 0x08;
constexpr short FD_CLOSE = 0x20;

// For events and timers: the owner's context and the watched object.
using HandleCallback = void (*)(void* context, void* watchedObject);
// For sockets: the owner's context, the registered socket and the network
// events of this wake-up. The socket classes derive virtually from Socket, so
// a callback reaches a listener or a datagram socket with dynamic_cast.
using SocketCallback = void (*)(void* context, Connection* socket, short networkEvents);

// An event loop: a thread of its own that waits on its registered events,
// timers and sockets and calls the callback registered for the one that is
// ready. Owners hold loops through this interface.
//
// Registration changes happen on the loop's own thread (from callbacks) or
// while the loop is not running; the wake event makes a running loop notice
// them, it does not make concurrent changes safe. requestWriteEvent is the one
// call that any thread may make. Callbacks must not let exceptions escape.
//
// A null callback is allowed: the source is waited on and nothing is called.
//
// Sources are keyed by their descriptor. The order of the virtual operations
// means nothing to callers.
class AbstractEventLoop : private AbstractThread {
public:
    struct LoopEntry {
        void* object;
        HandleCallback handleCallback;
        SocketCallback socketCallback;
        void* context;
    };

    AbstractEventLoop();
    ~AbstractEventLoop() override;

    using AbstractThread::raisePriority;
    using AbstractThread::setHeapReserve;

    // Starts the loop thread unless the loop is running.
    virtual void start();
    // Ends the loop thread and waits for it, unless called on that thread:
    // then the loop ends when the current callback returns. Does nothing on a
    // stopped loop. A stopped loop can be started again on a new thread.
    virtual void stop();
    // Asks the loop thread to end once the current callback returns, without
    // waiting for it; stop then waits. So several loops end side by side.
    void requestStop();
    bool isRunning() const { return m_running.load(); }

    // A source that is already registered keeps its first entry.
    virtual void addEvent(Event* event, HandleCallback callback, void* context);
    virtual void addTimer(Timer* timer, HandleCallback callback, void* context);
    // networkEvents: the FD_* events to report. FD_READ is reported while
    // data waits to be read. FD_WRITE is reported once after registration and
    // then once after each requestWriteEvent, as soon as the socket can take
    // more bytes. FD_CLOSE is reported once; the socket is then no longer
    // watched (also when FD_CLOSE was not asked for).
    virtual void addSocket(Connection* socket, short networkEvents, SocketCallback callback, void* context);
    // Removing a source that is not registered does nothing.
    virtual void removeEvent(Event* event);
    virtual void removeTimer(Timer* timer);
    virtual void removeSocket(Connection* socket);

    // Asks for one FD_WRITE on a registered socket once it can take more
    // bytes; call it when a write would block (a flush that left output
    // waiting). Any thread may call it. Ignored for a socket that is not
    // registered or was registered without FD_WRITE.
    virtual void requestWriteEvent(Connection* socket) = 0;
    // Stops (or resumes) watching a registered socket for what the peer
    // sends: while paused neither FD_READ nor the peer's orderly close is
    // reported, so that an owner that cannot take more input leaves it in
    // the socket (the peer's sending then stalls). A reset or failure is
    // still reported as FD_CLOSE. Loop thread only.
    virtual void pauseReading(Connection* socket, bool paused) = 0;
    // Has the loop thread call callback(context, nullptr) at its next pass:
    // for another thread that hands the loop's owner work to do on its own
    // thread. Any thread may call it; it never blocks for long. What is
    // posted to a loop that stops first is dropped, so the context need only
    // outlive the loop.
    virtual void post(HandleCallback callback, void* context) = 0;

    bool isLoopThread() const { return isCurrentThread(); }

protected:

    std::map<int, LoopEntry> m_events;
    std::map<int, LoopEntry> m_timers;
    std::map<int, LoopEntry> m_sockets;
    std::atomic<bool> m_running{false};
    // Set to interrupt the wait after a registration change or a stop.
    Event m_wake;
};
