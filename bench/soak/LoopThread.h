#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace soak {

// A thread of its own that runs a body until asked to stop; asked and joined
// when it goes. The body pauses through it, so that a stop ends any pause.
class LoopThread {
public:
    using Body = std::function<void(LoopThread& loop)>;

    explicit LoopThread(Body body);
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    void askToStop();
    bool stopping() const;
    // Sleeps for the span or until asked to stop; false when asked.
    bool pause(std::chrono::milliseconds span);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace soak
