#ifndef ZOLMA_SIMULATOR_LIBRARY_H
#define ZOLMA_SIMULATOR_LIBRARY_H

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "instrument/libqorvan.h"
#include "simulator/ControlPort.h"
#include "simulator/DeviceHandle.h"
#include "simulator/FailureInjector.h"
#include "simulator/Instrument.h"
#include "simulator/Notifier.h"
#include "simulator/Scheduler.h"

namespace qvsim {

enum class NoticeKind { Added = 0, Removed = 1, CanOpenChanged = 2 };

// The state of the simulated library between LibInit and LibExit: the known
// instruments, the device list, the handles, the list callbacks and the
// library's threads. One mutex guards it; it is never held while a callback
// runs or an event object is signalled.
//
// Every member function below `Access` must be called with an Access alive on
// the calling thread; errors are thrown as StatusError.
class Library {
 public:
  static Library& instance();
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Starts afresh from the environment (QORVAN_SIM_SPEED, QORVAN_SIM_INIT,
  // QORVAN_SIM_CONTROL_PORT); a negative status when that fails.
  int32_t init();
  // Ends the library's threads and drops all state.
  void exit();

  FailureInjector& failures() { return failures_; }

  // The library's lock for one call (-25 before LibInit). Events queued while
  // it is held are signalled once it is released.
  class Access {
   public:
    explicit Access(Library& library);
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    Library& library_;
    std::unique_lock<std::mutex> lock_;
  };

  // ---- device list ----
  void updateList();
  uint32_t listCount() const { return static_cast<uint32_t>(list_.size()); }
  // The listed instrument of an id kind (2 index, 4 serial number) and id.
  std::shared_ptr<Instrument> resolve(uint32_t idKind, uint32_t id);
  // The member `serialNumber` of `combined` (-16 when it is none).
  Instrument& contained(Instrument& combined, uint32_t serialNumber);
  bool canOpen(Instrument& instrument, uint32_t types) const;
  uint32_t open(const std::shared_ptr<Instrument>& instrument, uint32_t type, uint64_t authenticationMethods,
                const uint8_t* key, uint32_t keyLength);
  uint32_t combine(const uint32_t* handles, uint32_t count);
  void removeFromList(uint32_t serialNumber);
  void setCallback(NoticeKind kind, QvDeviceCallback callback, void* context);

  // ---- handles ----
  // An open handle (-3 when unknown or closed), whatever its state.
  DeviceHandle& handle(uint32_t id);
  // An open handle whose instrument is still there (-11 when gone).
  DeviceHandle& usable(uint32_t id);
  // As usable, of one function type (-7 for another).
  DeviceHandle& usable(uint32_t id, uint32_t type);
  void close(uint32_t id);
  // Member `serialNumber` of a listed combined instrument (-16 when none).
  std::shared_ptr<Instrument> findContained(uint32_t serialNumber);
  // A new non-holding handle to the oscilloscope of `instrument`.
  uint32_t openNonHolding(const std::shared_ptr<Instrument>& instrument);
  // A handle whose event object was just handed over is signalled when events
  // wait.
  void signalWhenEventsWait(DeviceHandle& handle);
  // Queues an event on every handle of function `type` of `instrument` that is
  // not gone (what a model reports through).
  void queueEventOnHandles(const Instrument& instrument, uint32_t type, uint32_t event, uint32_t value);
  // As queueEventOnHandles (value 0), but not on a handle where that event
  // still waits.
  void queueEventOnHandlesOnce(const Instrument& instrument, uint32_t type, uint32_t event);
  // Takes every waiting `event` out of the queues of those handles.
  void dropEventOnHandles(const Instrument& instrument, uint32_t type, uint32_t event);

  // ---- control commands: an empty answer is success, else the reason ----
  std::string plug(uint32_t serialNumber);
  std::string unplug(uint32_t serialNumber);
  // With atNextOpen, the hold begins with the next open of the instrument.
  std::string hold(uint32_t serialNumber, uint32_t types, bool held, bool atNextOpen = false);
  std::string queueEvents(uint32_t serialNumber, uint32_t type, uint32_t event, uint32_t value);
  std::string setControllable(uint32_t serialNumber, bool controllable);
  std::string fireTriggerInput(uint32_t serialNumber, uint32_t input);
  std::string setStreamLimit(uint32_t serialNumber, uint32_t records);
  void setSpeed(double speed) { speed_ = speed; }
  double speed() const { return speed_; }

  // ---- timed work of the models ----
  // Runs `work` with the library's lock held once `seconds` of simulated time
  // (divided by the time factor) have passed; nothing runs after LibExit. The
  // answer identifies the work for cancelScheduled.
  uint64_t schedule(double seconds, std::function<void(Library&)> work);
  // Work that has not started does not run.
  void cancelScheduled(uint64_t id);

 private:
  struct Callback {
    QvDeviceCallback function = nullptr;
    void* context = nullptr;
  };

  void shutdown();
  // Drops all state; reset() then sets up the known instruments afresh.
  void clear();
  void reset();
  std::string runInitFile(const std::string& path);
  void fillList();
  void list(const std::shared_ptr<Instrument>& instrument);
  std::shared_ptr<Instrument> known(uint32_t serialNumber) const;
  uint32_t newHandle(const std::shared_ptr<Instrument>& instrument, uint32_t type, bool holding);
  void queueEvent(const std::shared_ptr<DeviceHandle>& handle, uint32_t event, uint32_t value);
  void notify(NoticeKind kind, uint32_t types, uint32_t serialNumber);
  // Runs `change` on the holds of `instrument` and posts a can-open notice for
  // the types whose state it changed.
  template <typename Change>
  void changeHolds(Instrument& instrument, Change change);
  // The instrument leaves the list (with a removed notice when it was listed)
  // and its handles are gone; a combined instrument it belongs to follows.
  void remove(std::shared_ptr<Instrument> instrument);
  void holdByOthers(Instrument& instrument, uint32_t types, bool held);
  // The handle's instrument is gone: event 1, and a held function is released.
  void makeGone(const std::shared_ptr<DeviceHandle>& handle);

  std::mutex lifecycleMutex_;  // orders LibInit and LibExit
  std::mutex mutex_;           // guards everything below
  bool initialized_ = false;
  bool filling_ = false;  // LibInit runs the init file before the list is filled
  double speed_ = 1.0;
  std::vector<std::shared_ptr<Instrument>> knownOrder_;
  std::map<uint32_t, std::shared_ptr<Instrument>> instruments_;  // known and combined, by serial number
  std::vector<std::shared_ptr<Instrument>> list_;
  std::map<uint32_t, std::shared_ptr<DeviceHandle>> handles_;
  uint32_t nextHandle_ = 1;
  uint32_t nextCombinedSerial_ = 30001;
  std::array<Callback, 3> callbacks_{};
  std::vector<std::shared_ptr<DeviceHandle>> pendingSignals_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<ControlPort> controlPort_;
  FailureInjector failures_;
};

}  // namespace qvsim

#endif
