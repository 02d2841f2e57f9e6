/*
 * Runs delayed tasks one after another on a single thread, taking them from a map ordered by due
 * time. after(), cancel() and stop() change the shared queue under its mutex, and the loop in
 * run() examines it afresh after each wait or task. Ids start at 1, so an answer of 0 means the
 * task was refused because the scheduler is stopping.
 */
#include "simulator/Scheduler.h"

#include "simulator/JoinOrDetach.h"

#include <algorithm>

namespace qvsim {

Scheduler::Scheduler() : queue_(std::make_shared<Queue>()), thread_([queue = queue_] { run(queue); }) {}

Scheduler::~Scheduler() { stop(); }

uint64_t Scheduler::after(Clock::duration delay, Task task) {
  uint64_t id = 0;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return 0;
    id = queue_->nextId++;
    queue_->tasks.emplace(Clock::now() + std::max(delay, Clock::duration::zero()), Entry{id, std::move(task)});
  }
  queue_->wake.notify_one();
  return id;
}

void Scheduler::cancel(uint64_t id) {
  std::lock_guard lock(queue_->mutex);
  std::erase_if(queue_->tasks, [id](const auto& entry) { return entry.second.id == id; });
}

void Scheduler::stop() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->tasks.clear();
  }
  queue_->wake.notify_one();
  joinOrDetach(thread_);
}

void Scheduler::run(const std::shared_ptr<Queue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    if (queue->stopping) return;
    if (queue->tasks.empty()) {
      queue->wake.wait(lock);
      continue;
    }
    const auto first = queue->tasks.begin();
    if (first->first > Clock::now()) {
      // A copy: the task may be cancelled, and its entry freed, while the
      // thread waits for its time.
      const Clock::time_point due = first->first;
      queue->wake.wait_until(lock, due);
      continue;
    }
    // Taken out of the queue before the mutex is released, so the task may itself call after() or
    // cancel() without a deadlock.
    Task task = std::move(first->second.task);
    queue->tasks.erase(first);
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace qvsim
