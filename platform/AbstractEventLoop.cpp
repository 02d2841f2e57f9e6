/*
 * Keeps the registrations of an event-loop thread and controls its life. Three maps keyed by
 * handle hold the callbacks, while m_running and m_wake tell the loop to end. stop() also waits
 * for the thread; requestStop() does not.
 */
#include "platform/AbstractEventLoop.h"

#include "platform/Connection.h"
#include "platform/Timer.h"

AbstractEventLoop::AbstractEventLoop()
    : m_wake(false)
{
}

AbstractEventLoop::~AbstractEventLoop()
{
    stop();
}

void AbstractEventLoop::start()
{
    if (m_running.load())
        return;
    // A thread that was stopped from its own callback may still be finishing.
    join();
    m_running.store(true);
    try {
        AbstractThread::start();
    } catch (...) {
        // Rolled back so that a failed start can be retried; otherwise the next start() would
        // return at once.
        m_running.store(false);
        throw;
    }
}

void AbstractEventLoop::stop()
{
    requestStop();
    join();
}

void AbstractEventLoop::requestStop()
{
    // exchange lets only the first request after a start set the wake event.
    if (m_running.exchange(false))
        m_wake.set();
}

void AbstractEventLoop::addEvent(Event* event, HandleCallback callback, void* context)
{
    // try_emplace keeps an existing entry: a handle registered twice retains its first callback
    // and context.
    m_events.try_emplace(event->handle(), LoopEntry{event, callback, nullptr, context});
}

void AbstractEventLoop::addTimer(Timer* timer, HandleCallback callback, void* context)
{
    m_timers.try_emplace(timer->handle(), LoopEntry{timer, callback, nullptr, context});
}

void AbstractEventLoop::addSocket(Connection* socket, short, SocketCallback callback, void* context)
{
    m_sockets.try_emplace(socket->handle(), LoopEntry{socket, nullptr, callback, context});
}

void AbstractEventLoop::removeEvent(Event* event)
{
    m_events.erase(event->handle());
}

void AbstractEventLoop::removeTimer(Timer* timer)
{
    m_timers.erase(timer->handle());
}

void AbstractEventLoop::removeSocket(Connection* socket)
{
    m_sockets.erase(socket->handle());
}
