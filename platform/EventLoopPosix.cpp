#include "platform/EventLoopPosix.h"

#include "platform/Connection.h"
#include "platform/Log.h"
#include "platform/Timer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace {

int socketOption(int socket, int option, int fallback)
{
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(socket, SOL_SOCKET, option, &value, &length) == 0 ? value : fallback;
}

} // namespace

EventLoopPosix::EventLoopPosix()
{
    // The wake event is the first entry of the wait list.
    addEvent(&m_wake, nullptr, nullptr);
}

EventLoopPosix::~EventLoopPosix()
{
    stop();
    removeEvent(&m_wake);
}

void EventLoopPosix::addEvent(Event* event, HandleCallback callback, void* context)
{
    if (m_events.count(event->handle()))
        return;
    AbstractEventLoop::addEvent(event, callback, context);
    registerHandle(event->handle(), EventHandle);
}

void EventLoopPosix::addTimer(Timer* timer, HandleCallback callback, void* context)
{
    if (m_timers.count(timer->handle()))
        return;
    AbstractEventLoop::addTimer(timer, callback, context);
    registerHandle(timer->handle(), TimerHandle);
}

void EventLoopPosix::addSocket(Connection* socket, short networkEvents, SocketCallback callback, void* context)
{
    const int handle = socket->handle();
    if (m_sockets.count(handle))
        return;
    AbstractEventLoop::addSocket(socket, networkEvents, callback, context);
    SocketKind kind = SocketKind::Stream;
    if (socketOption(handle, SO_TYPE, SOCK_STREAM) == SOCK_DGRAM)
        kind = SocketKind::Datagram;
    else if (socketOption(handle, SO_ACCEPTCONN, 0))
        kind = SocketKind::Listener;
    // As after selecting network events on a socket, one FD_WRITE is due as
    // soon as it is writable.
    m_socketStates[handle] = SocketState{networkEvents, kind, (networkEvents & FD_WRITE) != 0};
    registerHandle(handle, SocketHandle);
}

void EventLoopPosix::removeEvent(Event* event)
{
    if (!m_events.count(event->handle()))
        return;
    unregisterHandle(event->handle());
    AbstractEventLoop::removeEvent(event);
}

void EventLoopPosix::removeTimer(Timer* timer)
{
    if (!m_timers.count(timer->handle()))
        return;
    unregisterHandle(timer->handle());
    AbstractEventLoop::removeTimer(timer);
}

void EventLoopPosix::removeSocket(Connection* socket)
{
    const auto entry = m_sockets.find(socket->handle());
    if (entry == m_sockets.end() || entry->second.object != socket)
        return;
    unregisterHandle(socket->handle());
    m_socketStates.erase(socket->handle());
    AbstractEventLoop::removeSocket(socket);
}

// The loop learns that a socket waits to write only from its owner: a write
// that would block is the owner's to see (the message connection's flush ends
// with it), and the owner then asks for FD_WRITE here. On the loop thread the
// socket is watched for POLLOUT from the next wait on; another thread leaves
// the request for the loop thread and wakes it, so that a request made while
// the loop sleeps is not lost.
void EventLoopPosix::requestWriteEvent(Connection* socket)
{
    if (isLoopThread()) {
        watchWrite(socket->handle(), socket);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_writeRequestMutex);
        m_writeRequests.emplace_back(socket->handle(), socket);
        m_hasWriteRequests.store(true);
    }
    m_wake.set();
}

void EventLoopPosix::takeWriteRequests()
{
    if (!m_hasWriteRequests.exchange(false))
        return;
    std::vector<std::pair<int, const Connection*>> requests;
    {
        std::lock_guard<std::mutex> lock(m_writeRequestMutex);
        requests.swap(m_writeRequests);
    }
    for (const auto& [handle, socket] : requests)
        watchWrite(handle, socket);
}

void EventLoopPosix::post(HandleCallback callback, void* context)
{
    {
        std::lock_guard<std::mutex> lock(m_writeRequestMutex);
        m_posted.emplace_back(callback, context);
        m_hasPosted.store(true);
    }
    m_wake.set();
}

void EventLoopPosix::runPosted()
{
    if (!m_hasPosted.exchange(false))
        return;
    std::vector<std::pair<HandleCallback, void*>> posted;
    {
        std::lock_guard<std::mutex> lock(m_writeRequestMutex);
        posted.swap(m_posted);
    }
    for (const auto& [callback, context] : posted) {
        // A stop asked for by one of them drops the rest.
        if (m_running.load())
            callback(context, nullptr);
    }
}

void EventLoopPosix::watchWrite(int handle, const Connection* socket)
{
    SocketState* state = stateOf(handle, socket);
    if (!state || !(state->networkEvents & FD_WRITE) || state->writeWanted)
        return;
    state->writeWanted = true;
    updatePollEvents(handle);
}

void EventLoopPosix::pauseReading(Connection* socket, bool paused)
{
    SocketState* state = stateOf(socket->handle(), socket);
    if (!state || state->readPaused == paused)
        return;
    state->readPaused = paused;
    updatePollEvents(socket->handle());
}

EventLoopPosix::SocketState* EventLoopPosix::stateOf(int handle, const Connection* socket)
{
    const auto entry = m_sockets.find(handle);
    if (entry == m_sockets.end() || entry->second.object != socket)
        return nullptr;
    return &m_socketStates.at(handle);
}

// A pending registration takes its events when it joins the wait list.
void EventLoopPosix::updatePollEvents(int handle)
{
    for (pollfd& slot : m_handles) {
        if (slot.fd == handle)
            slot.events = pollEvents(handle);
    }
}

void EventLoopPosix::registerHandle(int handle, HandleType type)
{
    m_pendingHandles.push_back(handle);
    m_handleTypes[handle] = type;
    m_wake.set();
}

void EventLoopPosix::unregisterHandle(int handle)
{
    const auto slot = std::find_if(m_handles.begin(), m_handles.end(), [&](const pollfd& p) { return p.fd == handle; });
    if (slot != m_handles.end()) {
        vacate(*slot);
    } else {
        const auto pending = std::find(m_pendingHandles.begin(), m_pendingHandles.end(), handle);
        if (pending != m_pendingHandles.end())
            m_pendingHandles.erase(pending);
    }
    m_handleTypes.erase(handle);
    m_wake.set();
}

void EventLoopPosix::vacate(pollfd& slot)
{
    slot.fd = -1;
    m_handlesDirty = true;
}

void EventLoopPosix::compactHandles()
{
    std::erase_if(m_handles, [](const pollfd& slot) { return slot.fd < 0; });
    m_handlesDirty = false;
}

void EventLoopPosix::appendPendingHandles()
{
    for (const int handle : m_pendingHandles)
        m_handles.push_back(pollfd{handle, pollEvents(handle), 0});
    m_pendingHandles.clear();
}

short EventLoopPosix::pollEvents(int handle) const
{
    const auto state = m_socketStates.find(handle);
    if (state == m_socketStates.end())
        return POLLIN;
    const SocketState& s = state->second;
    short events = 0;
    if ((s.networkEvents & (FD_READ | FD_ACCEPT)) && !s.readPaused)
        events |= POLLIN;
    if (s.kind == SocketKind::Stream && (s.networkEvents & FD_CLOSE) && !s.readPaused)
        events |= POLLRDHUP;
    if (s.writeWanted)
        events |= POLLOUT;
    return events;
}

void EventLoopPosix::run()
{
    while (m_running.load()) {
        // Posted calls may change the registrations.
        runPosted();
        if (m_handlesDirty)
            compactHandles();
        if (!m_pendingHandles.empty())
            appendPendingHandles();
        takeWriteRequests();
        if (!m_running.load())
            break;
        const int ready = poll(m_handles.data(), m_handles.size(), -1);
        if (ready < 0 && errno != EINTR) {
            // Not a state to spin in: say so and try again a little later.
            logPrintf(LogLevelError, "poll() failed: %s", std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (ready <= 0)
            continue;
        const auto first = std::find_if(m_handles.begin(), m_handles.end(),
                                         [](const pollfd& slot) { return slot.fd >= 0 && slot.revents != 0; });
        if (first != m_handles.end())
            serve(*first);
    }
}

void EventLoopPosix::serve(pollfd& slot)
{
    const int handle = slot.fd;
    if (handle == m_wake.handle()) {
        m_wake.reset();
        return;
    }
    const auto type = m_handleTypes.find(handle);
    if (type == m_handleTypes.end())
        return;
    if (type->second == SocketHandle) {
        serveSocket(slot);
        return;
    }
    if (slot.revents & POLLNVAL) {
        // A descriptor closed behind the loop's back: drop it rather than
        // spin on it; its owner still removes it as usual.
        logPrintf(LogLevelError, "Event loop: descriptor %d is not valid and is no longer watched", handle);
        vacate(slot);
        return;
    }
    const bool isEvent = type->second == EventHandle;
    const std::map<int, LoopEntry>& entries = isEvent ? m_events : m_timers;
    const auto entry = entries.find(handle);
    if (entry == entries.end())
        return;
    const LoopEntry target = entry->second;
    // A wait that sees an auto-reset event consumes its signal.
    if (isEvent && static_cast<Event*>(target.object)->isAutoReset())
        static_cast<Event*>(target.object)->reset();
    if (target.handleCallback)
        target.handleCallback(target.context, target.object);
}

void EventLoopPosix::serveSocket(pollfd& slot)
{
    const auto entry = m_sockets.find(slot.fd);
    const auto state = m_socketStates.find(slot.fd);
    if (entry == m_sockets.end() || state == m_socketStates.end())
        return;
    const LoopEntry target = entry->second;
    const short events = networkEvents(slot, state->second);
    if (events && target.socketCallback)
        target.socketCallback(target.context, static_cast<Connection*>(target.object), events);
}

// The network events of one poll result, as the socket's owner selected them.
// FD_WRITE ends the wait for writability; FD_CLOSE ends the watch, so that it
// is reported once. A failure to read the socket's state, or a descriptor that
// is not valid, is logged and reported as FD_CLOSE, so that the owner takes
// its disconnect path.
short EventLoopPosix::networkEvents(pollfd& slot, SocketState& state)
{
    const int handle = slot.fd;
    const short revents = slot.revents;
    short events = 0;
    bool closed = false;
    if (revents & POLLNVAL) {
        logPrintf(LogLevelError, "Event loop: socket %d is not valid", handle);
        closed = true;
    } else if (state.kind == SocketKind::Listener) {
        if (revents & POLLIN)
            events |= FD_ACCEPT;
        closed = (revents & (POLLERR | POLLHUP)) != 0;
    } else if (state.kind == SocketKind::Datagram) {
        if (revents & POLLIN)
            events |= FD_READ;
        // A datagram socket's pending error (an ICMP report on an earlier
        // send) is taken and cleared; the socket goes on.
        int error = 0;
        socklen_t length = sizeof error;
        if ((revents & POLLERR) && getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            logPrintf(LogLevelError, "Event loop: cannot read the state of socket %d: %s", handle, std::strerror(errno));
            closed = true;
        }
        closed = closed || (revents & POLLHUP);
    } else {
        if (revents & POLLIN)
            events |= FD_READ;
        if (revents & (POLLERR | POLLHUP)) {
            closed = true;
        } else if (revents & POLLRDHUP) {
            // The peer has finished sending: the close is due once the owner
            // has read what is left (or at once when it reads nothing).
            int unread = 0;
            if (!(state.networkEvents & FD_READ)) {
                closed = true;
            } else if (ioctl(handle, FIONREAD, &unread) != 0) {
                logPrintf(LogLevelError, "Event loop: cannot read the state of socket %d: %s", handle, std::strerror(errno));
                closed = true;
            } else if (unread == 0) {
                closed = true;
                events &= ~FD_READ;
            }
        }
        if ((revents & POLLOUT) && state.writeWanted) {
            events |= FD_WRITE;
            state.writeWanted = false;
            slot.events = pollEvents(handle);
        }
    }
    if (closed) {
        events |= FD_CLOSE;
        vacate(slot);
    }
    return events & state.networkEvents;
}
