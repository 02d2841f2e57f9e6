#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// How far the server's loop thread has come with the listens asked of it, so
// that the run loop can tell when the server listens: once a listen asked for
// has been done, its listening sockets accept.
class ListenProgress {
public:
    // A listen has been asked for (queued). Any thread.
    void asked();
    // A listen has been done, in the order asked for; failure: why it did
    // not open every listener, empty when it did. The loop thread; it may
    // come before the asked() of its own request.
    void done(const std::string& failure);
    // Waits until every listen asked for before the call has been done; the
    // failure of the last one done.
    std::string wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_asked = 0;
    uint64_t m_done = 0;
    std::string m_failure;
};
