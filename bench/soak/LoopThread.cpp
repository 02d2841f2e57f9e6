#include "bench/soak/LoopThread.h"

namespace soak {

LoopThread::LoopThread(Body body) : thread_([this, body = std::move(body)] { body(*this); }) {}

LoopThread::~LoopThread()
{
    askToStop();
    thread_.join();
}

void LoopThread::askToStop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool LoopThread::stopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool LoopThread::pause(std::chrono::milliseconds span)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, span, [this] { return stopping_; });
}

} // namespace soak
