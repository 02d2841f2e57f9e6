#pragma once

#include "platform/AbstractEventLoop.h"

#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>
#include <utility>
#include <vector>

// The event loop on poll(). The wait list is polled as a whole and the first
// ready entry in list order is served, one per pass: the wake event first,
// then the sources in registration order. A source that stays ready (an event
// not reset, a timer not re-armed, unread data) is served again at the next
// pass, before any source behind it. Sources registered since the last pass
// are appended at the start of the next one; removed sources leave a vacated
// slot that is compacted away before the next wait. poll has no limit on the
// number of descriptors, so a loop may watch any number of sources.
//
// Sockets are watched for the network events of their registration, computed
// from the poll results: POLLIN is FD_ACCEPT on a listening socket and FD_READ
// on any other; POLLHUP, POLLERR, and POLLRDHUP once no data is left to read,
// are FD_CLOSE. POLLOUT is watched only while the owner waits to write
// (requestWriteEvent), so that a writable socket does not keep the loop busy.
class EventLoopPosix : public AbstractEventLoop {
public:
    EventLoopPosix();
    ~EventLoopPosix() override;

    void addEvent(Event* event, HandleCallback callback, void* context) override;
    void addTimer(Timer* timer, HandleCallback callback, void* context) override;
    void addSocket(Connection* socket, short networkEvents, SocketCallback callback, void* context) override;
    void removeEvent(Event* event) override;
    void removeTimer(Timer* timer) override;
    void removeSocket(Connection* socket) override;
    void requestWriteEvent(Connection* socket) override;
    void pauseReading(Connection* socket, bool paused) override;
    void post(HandleCallback callback, void* context) override;

private:
    enum HandleType { EventHandle = 1, TimerHandle = 2, SocketHandle = 3 };
    enum class SocketKind { Stream, Listener, Datagram };
    struct SocketState {
        short networkEvents;
        SocketKind kind;
        // FD_WRITE is due when the socket becomes writable.
        bool writeWanted;
        // What the peer sends is left unread.
        bool readPaused = false;
    };

    void run() override;
    void registerHandle(int handle, HandleType type);
    void unregisterHandle(int handle);
    void compactHandles();
    void appendPendingHandles();
    void takeWriteRequests();
    void runPosted();
    void watchWrite(int handle, const Connection* socket);
    // The socket's state, when that socket is registered.
    SocketState* stateOf(int handle, const Connection* socket);
    void updatePollEvents(int handle);
    short pollEvents(int handle) const;
    void serve(pollfd& slot);
    void serveSocket(pollfd& slot);
    short networkEvents(pollfd& slot, SocketState& state);
    void vacate(pollfd& slot);

    bool m_handlesDirty = false;
    // The wait list in service order; a vacated slot has the descriptor -1,
    // which poll passes over.
    std::vector<pollfd> m_handles;
    std::vector<int> m_pendingHandles;
    std::map<int, HandleType> m_handleTypes;
    std::map<int, SocketState> m_socketStates;

    // Write requests and posted calls from other threads, taken over by the
    // loop thread at the start of each pass. A write request is the
    // descriptor, and the socket only to tell it from a later socket with the
    // same descriptor.
    std::mutex m_writeRequestMutex;
    std::vector<std::pair<int, const Connection*>> m_writeRequests;
    std::atomic<bool> m_hasWriteRequests{false};
    // Posted calls, taken by the loop thread under the same mutex.
    std::vector<std::pair<HandleCallback, void*>> m_posted;
    std::atomic<bool> m_hasPosted{false};
};
