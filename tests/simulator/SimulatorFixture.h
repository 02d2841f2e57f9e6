#ifndef ZOLMA_TESTS_SIMULATOR_SIMULATORFIXTURE_H
#define ZOLMA_TESTS_SIMULATOR_SIMULATORFIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/SimCommand.h"

namespace simtest {

constexpr auto kDeadline = std::chrono::seconds(30);

enum class Kind { Added, Removed, CanOpen };

struct Notice {
  Kind kind;
  uint32_t types;
  uint32_t serial;
  std::thread::id thread;
  bool operator==(const Notice& o) const { return kind == o.kind && types == o.types && serial == o.serial; }
};

inline std::ostream& operator<<(std::ostream& out, const Notice& n) {
  static const char* names[] = {"added", "removed", "can-open"};
  return out << names[static_cast<int>(n.kind)] << "(" << n.types << ", " << n.serial << ")";
}

// Records the device-list notices; an optional hook runs inside each callback.
class NoticeRecorder {
 public:
  void registerAll() {
    LstSetCallbackDeviceAdded(&added, this);
    LstSetCallbackDeviceRemoved(&removed, this);
    LstSetCallbackDeviceCanOpenChanged(&canOpen, this);
  }
  void setHook(std::function<void(const Notice&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Waits until at least n notices arrived; the notices so far.
  std::vector<Notice> waitFor(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return notices_.size() >= n; });
    return notices_;
  }
  std::vector<Notice> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    notices_.clear();
  }

 private:
  static void added(void* c, uint32_t t, uint32_t s) { static_cast<NoticeRecorder*>(c)->record(Kind::Added, t, s); }
  static void removed(void* c, uint32_t t, uint32_t s) { static_cast<NoticeRecorder*>(c)->record(Kind::Removed, t, s); }
  static void canOpen(void* c, uint32_t t, uint32_t s) { static_cast<NoticeRecorder*>(c)->record(Kind::CanOpen, t, s); }
  void record(Kind kind, uint32_t types, uint32_t serial) {
    const Notice notice{kind, types, serial, std::this_thread::get_id()};
    std::function<void(const Notice&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(notice);
    // Notified under the lock: once a waiter sees the notice, this callback
    // no longer touches the recorder.
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notice> notices_;
  std::function<void(const Notice&)> hook_;
};

// The whole text of a two-call text function, read with a buffer of n + 1.
template <typename Call>
std::string readText(Call call) {
  const uint32_t n = call(nullptr, 0);
  std::string text(n + 1, '\x7f');
  call(text.data(), n + 1);
  return text.substr(0, text.find('\0'));
}

// A fresh library per test; no environment of an earlier test leaks in.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QORVAN_SIM_INIT");
    unsetenv("QORVAN_SIM_CONTROL_PORT");
    unsetenv("QORVAN_SIM_SPEED");
    configure();
    LibInit();
    ASSERT_EQ(LibGetLastStatus(), 0);
  }
  void TearDown() override { LibExit(); }
  // Sets the environment of the library's start.
  virtual void configure() {}

  static QvHandle open(uint32_t serial, uint32_t type) {
    return LstOpenDeviceProtected(QV_IDKIND_SERIAL, serial, type, 1, nullptr, 0);
  }

  NoticeRecorder recorder;
};

// Owns an eventfd as the library's event object.
class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() { close(fd_); }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  int fd() const { return fd_; }
  // Reads and resets the counter (0 when it was not set).
  uint64_t take() const {
    uint64_t value = 0;
    return read(fd_, &value, sizeof value) == sizeof value ? value : 0;
  }
  // Waits until the counter is set (false when the deadline passed).
  bool waitSet() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1;
  }

 private:
  int fd_;
};

using Events = std::vector<std::pair<uint32_t, uint32_t>>;  // event, value

// Takes every waiting event of a handle.
inline Events drainEvents(QvHandle h) {
  Events events;
  uint32_t event = 0, value = 0;
  while (ObjGetEvent(h, &event, &value)) events.emplace_back(event, value);
  EXPECT_EQ(LibGetLastStatus(), 0);
  return events;
}

}  // namespace simtest

#endif
