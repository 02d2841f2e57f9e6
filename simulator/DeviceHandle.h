#ifndef ZOLMA_SIMULATOR_DEVICEHANDLE_H
#define ZOLMA_SIMULATOR_DEVICEHANDLE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "simulator/Instrument.h"

namespace qvsim {

// One open handle: an instrument's function, whether it holds that function,
// and its event queue. The queue and the gone flag are guarded by the
// library's lock; the event object has a lock of its own, so that it can be
// signalled after the library's lock is released and never after ObjClose.
class DeviceHandle {
 public:
  DeviceHandle(uint32_t id, std::shared_ptr<Instrument> instrument, uint32_t type, bool holding);

  uint32_t id() const { return id_; }
  Instrument& instrument() { return *instrument_; }
  const std::shared_ptr<Instrument>& instrumentPointer() const { return instrument_; }
  uint32_t type() const { return type_; }
  bool holding() const { return holding_; }
  bool gone() const { return gone_; }
  void markGone() { gone_ = true; }

  void queueEvent(uint32_t event, uint32_t value);
  bool hasEvents() const { return !events_.empty(); }
  // Whether `event` waits in the queue, and taking every such entry out.
  bool hasEvent(uint32_t event) const;
  void dropEvents(uint32_t event);
  // Takes the oldest event; false when none waits.
  bool takeEvent(uint32_t& event, uint32_t& value);

  // The eventfd to signal (negative: none).
  void setEventObject(int eventObject);
  // Once this returns, the event object is never written again.
  void dropEventObject();
  // Writes 1 to the event object; a full counter (EAGAIN) is already set.
  void signal();

 private:
  struct Event {
    uint32_t event;
    uint32_t value;
  };

  const uint32_t id_;
  const std::shared_ptr<Instrument> instrument_;
  const uint32_t type_;
  const bool holding_;
  bool gone_ = false;
  std::deque<Event> events_;
  std::mutex eventObjectMutex_;
  int eventObject_ = -1;
};

}  // namespace qvsim

#endif
