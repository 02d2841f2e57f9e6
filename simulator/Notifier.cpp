/*
 * Runs callbacks on a thread of their own, fed by a queue under its own mutex. post appends and
 * wakes the thread, which takes one notice at a time and calls it unlocked. Stopping clears the
 * queue and sets a flag that the thread checks before each notice.
 */
#include "simulator/Notifier.h"

#include "simulator/JoinOrDetach.h"

namespace qvsim {

Notifier::Notifier() : queue_(std::make_shared<Queue>()), thread_([queue = queue_] { run(queue); }) {}

Notifier::~Notifier() { stop(); }

void Notifier::post(const Notice& notice) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    queue_->notices.push_back(notice);
  }
  queue_->wake.notify_one();
}

void Notifier::requestStop() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->notices.clear();
  }
  queue_->wake.notify_one();
}

void Notifier::stop() {
  requestStop();
  joinOrDetach(thread_);
}

void Notifier::run(const std::shared_ptr<Queue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->wake.wait(lock, [&] { return queue->stopping || !queue->notices.empty(); });
    if (queue->stopping) return;
    // Copied, because once the lock is released requestStop may clear the deque while the callback
    // still runs.
    const Notice notice = queue->notices.front();
    queue->notices.pop_front();
    lock.unlock();
    notice.callback(notice.context, notice.deviceTypes, notice.serialNumber);
    lock.lock();
  }
}

}  // namespace qvsim
