#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Event.h"
#include "server/TurnQueue.h"

class ZOLMAClient;

// Takes ended clients down on a thread of its own: ZOLMAClient::stop joins
// the client's thread and closes its worker, which can take a while, and the
// loop that accepts new clients is not to wait for that. A stopped client is
// handed back (takeStopped) to be deleted on the owner's thread, where its
// number and its place among its address's connections are freed. Clients
// are stopped one peer address at a time in turn: thousands of connections
// of one address that end at once hold up the end of another address's
// client by one stop of each address, not by all of theirs, so that an
// address that connects and leaves at a steady pace keeps its connections
// below its cap meanwhile.
class ClientReaper {
public:
    // Starts the thread; throws when it cannot be made.
    ClientReaper();
    // Stops the clients still queued and ends the thread; the clients not
    // taken back are deleted here.
    ~ClientReaper();
    ClientReaper(const ClientReaper&) = delete;
    ClientReaper& operator=(const ClientReaper&) = delete;

    // Set while stopped clients wait to be taken back; for the owner's loop.
    Event& stoppedEvent() { return m_stoppedEvent; }
    // Takes an ended client over, to be stopped on the reaper's thread; any
    // thread but the reaper's.
    void reap(std::unique_ptr<ZOLMAClient> client);
    // The clients stopped since the last call; resets the event.
    std::vector<std::unique_ptr<ZOLMAClient>> takeStopped();
    // Stops every client taken over so far, then ends the thread; none may be
    // handed over after it. Any thread but the reaper's.
    void finish();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    TurnQueue<std::unique_ptr<ZOLMAClient>> m_queue;
    std::vector<std::unique_ptr<ZOLMAClient>> m_stopped;
    Event m_stoppedEvent;
    bool m_finishing = false;
    // Last: the thread starts once the rest is there.
    std::thread m_thread;
};
