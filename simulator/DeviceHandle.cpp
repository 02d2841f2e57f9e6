/*
 * Keeps the events of one open handle in order of arrival and wakes a waiting client through an
 * eventfd. queueEvent does not signal: the caller calls signal itself, which takes a separate
 * mutex. The queue functions take no lock.
 */
#include "simulator/DeviceHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qvsim {

DeviceHandle::DeviceHandle(uint32_t id, std::shared_ptr<Instrument> instrument, uint32_t type, bool holding)
    : id_(id), instrument_(std::move(instrument)), type_(type), holding_(holding) {}

void DeviceHandle::queueEvent(uint32_t event, uint32_t value) { events_.push_back({event, value}); }

bool DeviceHandle::hasEvent(uint32_t event) const {
  return std::any_of(events_.begin(), events_.end(), [event](const Event& e) { return e.event == event; });
}

void DeviceHandle::dropEvents(uint32_t event) {
  std::erase_if(events_, [event](const Event& e) { return e.event == event; });
}

bool DeviceHandle::takeEvent(uint32_t& event, uint32_t& value) {
  if (events_.empty()) return false;
  event = events_.front().event;
  value = events_.front().value;
  events_.pop_front();
  return true;
}

void DeviceHandle::setEventObject(int eventObject) {
  std::lock_guard lock(eventObjectMutex_);
  eventObject_ = eventObject;
}

void DeviceHandle::dropEventObject() {
  std::lock_guard lock(eventObjectMutex_);
  eventObject_ = -1;
}

void DeviceHandle::signal() {
  // Held across the write, so that dropEventObject waits for a write in progress and the
  // descriptor may be closed after it.
  std::lock_guard lock(eventObjectMutex_);
  if (eventObject_ < 0) return;
  const uint64_t one = 1;
  while (::write(eventObject_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace qvsim
