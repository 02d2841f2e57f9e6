#ifndef ZOLMA_SIMULATOR_NOTIFIER_H
#define ZOLMA_SIMULATOR_NOTIFIER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "instrument/libqorvan.h"

namespace qvsim {

// The library's notice thread: delivers device-list notices in the order they
// were posted, one at a time, without any lock of the library held, so that a
// callback may call the library again.
class Notifier {
 public:
  struct Notice {
    QvDeviceCallback callback;
    void* context;
    uint32_t deviceTypes;
    uint32_t serialNumber;
  };

  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void post(const Notice& notice);
  // Drops the notices not yet delivered and refuses new ones; a callback in
  // progress is not waited for.
  void requestStop();
  // requestStop, then lets a callback in progress return and ends the thread.
  // From inside a callback the thread is left to end by itself once the
  // callback returns.
  void stop();

 private:
  // Shared with the thread, so that a thread stopped from its own callback can
  // outlive this object.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Notice> notices;
    bool stopping = false;
  };

  static void run(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace qvsim

#endif
