#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace soak {

// The sessions that the soak's clients created and left detached, waiting for
// a client to attach them again. It bounds the sessions the soak holds at
// once (created, attached or waiting) and the rate of attaches: every client
// connects from 127.0.0.1, and a server limits the failed attaches of one
// address, so the whole soak attaches at most a few sessions a second.
class SessionPool {
public:
    struct Session {
        uint32_t id = 0;
        uint32_t serial = 0; // the instrument, 0 for a device list
        uint32_t type = 0;   // the worker's type
        std::chrono::steady_clock::time_point left{};
    };

    // A client that leaves abruptly is detached by the server a moment later;
    // attaching before that answers "Client attached". So a session waits
    // `detachTime` before it is attached again.
    SessionPool(int most, std::chrono::milliseconds detachTime) : most_(most), detachTime_(detachTime) {}

    // Room for one more session: true and counted when the soak holds fewer
    // than its most; give it back with `add` or `cancel`.
    bool reserve();
    void cancel();
    // A reserved session, now detached (or about to be).
    void add(Session session);
    // A session held by a client again, gone for good with `cancel` or back
    // with `add`. Nothing when none has waited long enough for its detach or
    // the attach rate is spent.
    std::optional<Session> take();
    bool anyWaiting() const;
    int held() const;

private:
    mutable std::mutex mutex_;
    const int most_;
    const std::chrono::milliseconds detachTime_;
    int held_ = 0;
    std::deque<Session> waiting_;
    double tokens_ = 0;
    std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

} // namespace soak
