#ifndef ZOLMA_SIMULATOR_SCHEDULER_H
#define ZOLMA_SIMULATOR_SCHEDULER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qvsim {

// The library's timer thread: runs the models' timed work (a measurement that
// completes, a burst that ends, a test that reports) at its time, one task at
// a time, without any lock of its own held, so that a task may take the
// library's lock and schedule more work.
class Scheduler {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `task` once `delay` has passed; the answer identifies it for cancel.
  uint64_t after(Clock::duration delay, Task task);
  // A task that has not started does not run; one that runs is not waited for.
  void cancel(uint64_t id);
  // Drops every task not started, lets a task in progress return and ends the
  // thread. From inside a task the thread is left to end by itself.
  void stop();

 private:
  struct Entry {
    uint64_t id;
    Task task;
  };
  // Shared with the thread, so that a thread stopped from its own task can
  // outlive this object.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<Clock::time_point, Entry> tasks;
    uint64_t nextId = 1;
    bool stopping = false;
  };

  static void run(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace qvsim

#endif
