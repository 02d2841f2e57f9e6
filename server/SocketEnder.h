#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Shuts sockets down on a thread of its own. A shutdown waits for the
// socket's own lock, which the connection's thread holds while it receives
// into fresh pages of a large message, or while it is preempted inside that,
// for hundreds of milliseconds under load; whoever ends another connection
// (a growing connection, the server's loop handing out device events) must
// not wait that long. Each descriptor handed over is the ender's: a duplicate
// of the connection's, so that the socket stays the same one whenever its
// owner closes its own.
class SocketEnder {
public:
    // Starts the thread; throws when it cannot be made.
    SocketEnder();
    // Ends what is queued, then the thread.
    ~SocketEnder();
    SocketEnder(const SocketEnder&) = delete;
    SocketEnder& operator=(const SocketEnder&) = delete;

    // Takes the descriptor over: shut down and closed soon, in order.
    void end(int socket);
    // Returns once everything handed over so far is shut down.
    void waitIdle();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_queue;
    bool m_busy = false;
    bool m_finishing = false;
    // Last: the thread starts once the rest is there.
    std::thread m_thread;
};
