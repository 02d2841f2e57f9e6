/*
 * Holds the simulator's shared state: instruments, device list, handles and callbacks, beside the
 * objects that deliver notices, run timed work and take control commands. init builds it and
 * shutdown takes it down, while mutex_ guards it in between. An Access locks mutex_ for one piece
 * of work and signals the handles that got events after unlocking. Opening, closing and holds by
 * other programs pass through changeHolds, which turns them into notices. Instruments and handles
 * are shared pointers, so an instrument that left the list lives on while a handle still refers to
 * it.
 */
#include "simulator/Library.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "simulator/ControlCommands.h"
#include "simulator/NumberParsing.h"
#include "simulator/StatusError.h"

namespace qvsim {

namespace {

// The key that opens an instrument offering authentication method bit 2.
constexpr std::string_view kKey = "QORVAN-SIM";

// Bit 0x1 needs no key, bit 0x4 needs the exact one, and a method counts only when it is both
// offered and asked for. An instrument offering 0x5 therefore opens with 0x1 alone. The length is
// compared first, which keeps memcmp inside both buffers.
bool authenticates(uint64_t offered, uint64_t asked, const uint8_t* key, uint32_t keyLength) {
  if ((asked & offered & 0x1) != 0) return true;
  return (asked & offered & 0x4) != 0 && key != nullptr && keyLength == kKey.size() &&
         std::memcmp(key, kKey.data(), kKey.size()) == 0;
}

// A variable set to nothing counts as unset.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

Library& Library::instance() {
  static Library library;
  return library;
}

// Covers a program that ends without LibExit; after an exit, shutdown returns at once.
Library::~Library() { shutdown(); }

// ---- start and exit ----

int32_t Library::init() {
  // Held for the whole start, so a second LibInit waits and then finds initialized_ set. It is
  // taken before mutex_, here and in exit; keep that order.
  std::lock_guard lifecycle(lifecycleMutex_);
  {
    std::lock_guard lock(mutex_);
    if (initialized_) return status::kOk;
  }
  // Call this without mutex_ held, since shutdown locks it. Before initialized_ is set, shutdown
  // has nothing to undo and returns at once.
  auto fail = [this](const std::string& reason) {
    std::fprintf(stderr, "qorvan simulator: %s\n", reason.c_str());
    shutdown();
    return status::kInitializationFailed;
  };

  double speed = 1.0;
  if (const char* text = environment("QORVAN_SIM_SPEED")) {
    const auto value = parsePositive(text);
    if (!value) return fail(std::string("QORVAN_SIM_SPEED is not a positive number: ") + text);
    speed = *value;
  }
  std::optional<uint16_t> port;
  if (const char* text = environment("QORVAN_SIM_CONTROL_PORT")) {
    const auto value = parseUnsigned(text, 65535);
    if (!value || *value == 0) return fail(std::string("QORVAN_SIM_CONTROL_PORT is not a port number: ") + text);
    port = static_cast<uint16_t>(*value);
  }

  {
    std::lock_guard lock(mutex_);
    // Has to come before speed_ is set, because clear puts the speed back to 1.0.
    reset();
    speed_ = speed;
    filling_ = true;
    // Set before the init file runs, because an Access throws kNotInitialized until then.
    initialized_ = true;
    notifier_ = std::make_unique<Notifier>();
    scheduler_ = std::make_unique<Scheduler>();
  }
  failures_.clear();
  if (const char* path = environment("QORVAN_SIM_INIT")) {
    const std::string error = runInitFile(path);
    if (!error.empty()) return fail(error);
  }
  {
    std::lock_guard lock(mutex_);
    // Lists in the order of knownOrder_, whatever the order of the init file's commands, and
    // without notices. filling_ falls under the same lock, so no plug can slip in between and be
    // left unlisted.
    fillList();
    filling_ = false;
  }
  if (port) {
    try {
      // Opened last, when the list is complete, so that commands from outside meet a finished
      // start.
      auto controlPort = std::make_unique<ControlPort>(*port, controlReply);
      std::lock_guard lock(mutex_);
      controlPort_ = std::move(controlPort);
    } catch (const std::exception& e) {
      return fail("control port 127.0.0.1:" + std::to_string(*port) + ": " + e.what());
    }
  }
  return status::kOk;
}

void Library::exit() {
  std::lock_guard lifecycle(lifecycleMutex_);
  shutdown();
}

// Must be entered without mutex_ held. A second call finds initialized_ false and does nothing.
void Library::shutdown() {
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<ControlPort> controlPort;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return;
    initialized_ = false;
    // No notice is delivered from here on but the one in progress.
    if (notifier_) notifier_->requestStop();
    // Moved into locals so the members are null while the threads end: notify, schedule and
    // cancelScheduled test for that and do nothing.
    notifier = std::move(notifier_);
    scheduler = std::move(scheduler_);
    controlPort = std::move(controlPort_);
  }
  // Calls made meanwhile answer -25; the threads end without the lock held,
  // since a callback or timed work in progress may be waiting for it.
  controlPort.reset();
  if (scheduler) scheduler->stop();
  scheduler.reset();
  if (notifier) notifier->stop();
  notifier.reset();
  // init and exit hold lifecycleMutex_ across this, so a new start cannot fill the state before
  // the old one is cleared.
  std::lock_guard lock(mutex_);
  for (auto& [id, handle] : handles_) handle->dropEventObject();
  clear();
  failures_.clear();
}

// Needs mutex_ held. Numbering restarts too, so each run gives out handles from 1 and combined
// serial numbers from 30001. Callbacks are forgotten and must be registered again after the next
// LibInit.
void Library::clear() {
  handles_.clear();
  list_.clear();
  instruments_.clear();
  knownOrder_.clear();
  pendingSignals_.clear();
  callbacks_ = {};
  nextHandle_ = 1;
  nextCombinedSerial_ = 30001;
  speed_ = 1.0;
}

// Makes new Instrument objects, so no hold or setting survives from an earlier run. knownOrder_
// fixes the order of listing, instruments_ serves the lookup by serial number.
void Library::reset() {
  clear();
  for (const InstrumentDescription& description : knownInstruments()) {
    auto instrument = std::make_shared<Instrument>(description);
    instrument->plugged = description.pluggedAtStart;
    knownOrder_.push_back(instrument);
    instruments_[description.serialNumber] = instrument;
  }
}

std::string Library::runInitFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return "cannot read QORVAN_SIM_INIT file " + path;
  std::string line;
  // Blank and comment lines are skipped but counted, so the number in the message matches the
  // file. The first failing command ends the run; those before it have already taken effect, and
  // init then shuts everything down.
  for (unsigned number = 1; std::getline(file, line); ++number) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const CommandResult result = executeControlCommand(line);
    if (result.status < 0) return "QORVAN_SIM_INIT " + path + " line " + std::to_string(number) + ": " + result.reason;
  }
  return {};
}

void Library::fillList() {
  for (const auto& instrument : knownOrder_) {
    if (instrument->plugged && !instrument->listed) list(instrument);
  }
}

// The flag is read under the lock, so shutdown cannot clear it between the test and the work. When
// this throws, the destructor below does not run, but lock_ still unlocks.
Library::Access::Access(Library& library) : library_(library), lock_(library.mutex_) {
  if (!library_.initialized_) throw StatusError(status::kNotInitialized);
}

// Signals go out after unlocking, so a woken thread does not run into a lock still held here. The
// swapped-out shared pointers keep each handle alive even if another thread closes it meanwhile.
// This also runs when a call throws, so events queued before the exception are still signalled.
Library::Access::~Access() {
  std::vector<std::shared_ptr<DeviceHandle>> pending;
  pending.swap(library_.pendingSignals_);
  lock_.unlock();
  for (const auto& handle : pending) handle->signal();
}

// ---- device list ----

void Library::list(const std::shared_ptr<Instrument>& instrument) {
  instrument->listed = true;
  list_.push_back(instrument);
}

// Brings back instruments that removeFromList took out while they stayed plugged. They join at the
// end, so their index can differ from before.
void Library::updateList() {
  for (const auto& instrument : knownOrder_) {
    if (instrument->plugged && !instrument->listed) {
      list(instrument);
      notify(NoticeKind::Added, instrument->types(), instrument->serialNumber());
    }
  }
}

// An index holds only until the list changes: once entry 0 is removed, the former entry 1 answers
// to 0. The serial number is looked up in the list alone, so a known but unlisted instrument is
// refused.
std::shared_ptr<Instrument> Library::resolve(uint32_t idKind, uint32_t id) {
  if (idKind == QV_IDKIND_INDEX) {
    if (id >= list_.size()) throw StatusError(status::kInvalidDeviceIndex);
    return list_[id];
  }
  if (idKind != QV_IDKIND_SERIAL) throw StatusError(status::kInvalidValue);
  const auto it = std::find_if(list_.begin(), list_.end(), [id](const auto& i) { return i->serialNumber() == id; });
  if (it == list_.end()) throw StatusError(status::kInvalidSerialNumber);
  return *it;
}

Instrument& Library::contained(Instrument& combined, uint32_t serialNumber) {
  for (const auto& member : combined.members()) {
    if (member->serialNumber() == serialNumber) return *member;
  }
  throw StatusError(status::kInvalidContainedSerialNumber);
}

// Finds instruments whether listed or not, and combined ones while they exist. No instrument has
// serial 0, so a combinedInto of 0 gives null.
std::shared_ptr<Instrument> Library::known(uint32_t serialNumber) const {
  const auto it = instruments_.find(serialNumber);
  return it == instruments_.end() ? nullptr : it->second;
}

// Every asked type must be free: with only the generator (2) openable, a mask of 3 fails. An empty
// mask fails as well.
bool Library::canOpen(Instrument& instrument, uint32_t types) const {
  return types != 0 && (types & ~instrument.openableTypes()) == 0;
}

uint32_t Library::open(const std::shared_ptr<Instrument>& instrument, uint32_t type, uint64_t authenticationMethods,
                       const uint8_t* key, uint32_t keyLength) {
  if (std::popcount(type) != 1 || (type & instrument->types()) == 0) throw StatusError(status::kInvalidDeviceType);
  if (!authenticates(instrument->description().authenticationMethods, authenticationMethods, key, keyLength)) {
    throw StatusError(status::kAuthenticationFailed);
  }
  // The exchange makes the planned hold work once. It comes after the type and authentication
  // checks, so an open refused by those leaves it waiting; if it covers the asked type, the next
  // line refuses this open.
  if (const uint32_t taken = std::exchange(instrument->heldAtNextOpen, 0); taken != 0) holdByOthers(*instrument, taken, true);
  if ((instrument->heldTypes() & type) != 0) throw StatusError(status::kNotAvailable);
  changeHolds(*instrument, [&] { instrument->take(type); });
  return newHandle(instrument, type, true);
}

uint32_t Library::combine(const uint32_t* handles, uint32_t count) {
  if (handles == nullptr || count < 2) throw StatusError(status::kInvalidCombinedDevice);
  std::vector<std::shared_ptr<DeviceHandle>> memberHandles;
  // All handles are looked up first, so an unknown one is reported as such before any member is
  // judged. Nothing is changed until every member has passed.
  for (uint32_t i = 0; i < count; ++i) {
    const auto it = handles_.find(handles[i]);
    if (it == handles_.end()) throw StatusError(status::kInvalidHandle);
    memberHandles.push_back(it->second);
  }
  std::vector<std::shared_ptr<Instrument>> members;
  uint32_t channels = 0;
  const uint32_t productId = memberHandles.front()->instrument().description().productId;
  for (const auto& handle : memberHandles) {
    const auto& member = handle->instrumentPointer();
    // The instrument must still be listed, free of any other combination, of the first one's
    // product and not named twice. The type test also ensures that oscilloscope() below is not
    // null.
    const bool usable = handle->holding() && handle->type() == kOscilloscope && !handle->gone() && member->listed &&
                        member->combinedInto == 0 && !member->isCombined() &&
                        member->description().productId == productId &&
                        std::find(members.begin(), members.end(), member) == members.end();
    if (!usable) throw StatusError(status::kInvalidCombinedDevice);
    members.push_back(member);
    channels += member->oscilloscope()->channelCount();
  }
  const uint32_t serialNumber = nextCombinedSerial_++;
  // The combination owns its members, while they refer back by serial number only, so no cycle of
  // shared pointers keeps them alive.
  auto combined = std::make_shared<Instrument>(
      combinedDescription(serialNumber, static_cast<uint16_t>(channels), members.front()->description()), members);
  for (const auto& member : members) member->combinedInto = serialNumber;
  combined->memberHandles.assign(handles, handles + count);
  instruments_[serialNumber] = combined;
  list(combined);
  notify(NoticeKind::Added, combined->types(), serialNumber);
  // The new handle holds nothing, so the combined oscilloscope can still be opened by a holding
  // one. The members' own handles stay open.
  return newHandle(combined, kOscilloscope, false);
}

void Library::removeFromList(uint32_t serialNumber) {
  const auto it = std::find_if(list_.begin(), list_.end(),
                               [serialNumber](const auto& i) { return i->serialNumber() == serialNumber; });
  if (it == list_.end()) throw StatusError(status::kInvalidSerialNumber);
  remove(*it);
}

// Taken by value, because the list entry and, for a combination, the map entry that own the
// instrument are erased here. Unlisting comes first, so the releases that follow post no
// CanOpenChanged for an instrument already reported as removed.
void Library::remove(std::shared_ptr<Instrument> instrument) {
  if (instrument->listed) {
    list_.erase(std::find(list_.begin(), list_.end(), instrument));
    instrument->listed = false;
    notify(NoticeKind::Removed, instrument->types(), instrument->serialNumber());
  }
  for (const auto& [id, handle] : handles_) {
    if (handle->instrumentPointer() == instrument && !handle->gone()) makeGone(handle);
  }
  // Removing a member ends its combination. With 1001 and 1002 combined as 30001, removing 1001
  // also removes 30001 and makes the handle that 1002 was combined with gone; 1002 itself stays
  // listed and can be opened again. The recursion stops there, as a combination is never a member.
  if (instrument->combinedInto != 0) {
    if (auto combined = known(instrument->combinedInto)) remove(std::move(combined));
  }
  if (instrument->isCombined()) {
    // The members' handles held for the combination go with it, so the
    // members can be opened and combined again.
    instruments_.erase(instrument->serialNumber());
    for (const auto& member : instrument->members()) member->combinedInto = 0;
    for (uint32_t id : instrument->memberHandles) {
      // The client may have closed the handle already. Ids count up and are not handed out again
      // within a run, so a stale id finds nothing.
      const auto it = handles_.find(id);
      if (it != handles_.end() && !it->second->gone()) makeGone(it->second);
    }
  }
}

// The handle stays in handles_ and answers kObjectGone through usable until the client closes it.
// Its hold is released here, and close skips gone handles, so each hold is released once.
void Library::makeGone(const std::shared_ptr<DeviceHandle>& handle) {
  handle->markGone();
  queueEvent(handle, 1, 0);
  if (handle->holding()) {
    Instrument& instrument = handle->instrument();
    changeHolds(instrument, [&] { instrument.release(handle->type()); });
  }
}

// Compares the openable types before and after the change; the XOR names those that became free or
// taken. Taking type 1 of an instrument with 3 openable leaves 2 and reports 1. When another
// program takes a type that a handle already holds, nothing differs and no notice is posted.
template <typename Change>
void Library::changeHolds(Instrument& instrument, Change change) {
  const uint32_t before = instrument.openableTypes();
  change();
  const uint32_t changed = before ^ instrument.openableTypes();
  if (changed != 0 && instrument.listed) notify(NoticeKind::CanOpenChanged, changed, instrument.serialNumber());
}

// Replaces the earlier callback of this kind. Notices already posted keep the function and context
// that notify put into them.
void Library::setCallback(NoticeKind kind, QvDeviceCallback callback, void* context) {
  callbacks_[static_cast<size_t>(kind)] = {callback, context};
}

void Library::notify(NoticeKind kind, uint32_t types, uint32_t serialNumber) {
  // Only the callback registered at the moment of the change hears of it.
  const Callback& callback = callbacks_[static_cast<size_t>(kind)];
  if (callback.function != nullptr && notifier_) {
    notifier_->post({callback.function, callback.context, types, serialNumber});
  }
}

// ---- handles ----

uint32_t Library::newHandle(const std::shared_ptr<Instrument>& instrument, uint32_t type, bool holding) {
  const uint32_t id = nextHandle_++;
  handles_.emplace(id, std::make_shared<DeviceHandle>(id, instrument, type, holding));
  return id;
}

// Finds gone handles too; calls that need a living instrument go through usable. The reference is
// good only while the lock is held, since another thread could close the handle.
DeviceHandle& Library::handle(uint32_t id) {
  const auto it = handles_.find(id);
  if (it == handles_.end()) throw StatusError(status::kInvalidHandle);
  return *it->second;
}

DeviceHandle& Library::usable(uint32_t id) {
  DeviceHandle& h = handle(id);
  if (h.gone()) throw StatusError(status::kObjectGone);
  return h;
}

DeviceHandle& Library::usable(uint32_t id, uint32_t type) {
  DeviceHandle& h = handle(id);
  // The type is judged first, so a gone handle of the wrong type reports the wrong type.
  if (h.type() != type) throw StatusError(status::kInvalidDeviceType);
  if (h.gone()) throw StatusError(status::kObjectGone);
  return h;
}

void Library::close(uint32_t id) {
  const auto it = handles_.find(id);
  if (it == handles_.end()) throw StatusError(status::kInvalidHandle);
  // This copy keeps the handle alive after the erase, which may drop the last other reference.
  const std::shared_ptr<DeviceHandle> handle = it->second;
  handles_.erase(it);
  handle->dropEventObject();
  if (handle->holding() && !handle->gone()) {
    Instrument& instrument = handle->instrument();
    changeHolds(instrument, [&] { instrument.release(handle->type()); });
  }
}

std::shared_ptr<Instrument> Library::findContained(uint32_t serialNumber) {
  for (const auto& instrument : list_) {
    for (const auto& member : instrument->members()) {
      if (member->serialNumber() == serialNumber) return member;
    }
  }
  throw StatusError(status::kInvalidContainedSerialNumber);
}

uint32_t Library::openNonHolding(const std::shared_ptr<Instrument>& instrument) {
  return newHandle(instrument, kOscilloscope, false);
}

void Library::signalWhenEventsWait(DeviceHandle& handle) {
  // Signals again for events still waiting. The handle must still be in handles_, or at() throws.
  if (handle.hasEvents()) pendingSignals_.push_back(handles_.at(handle.id()));
}

// Needs an Access in scope: the signal is only noted here and goes out when that Access ends.
void Library::queueEvent(const std::shared_ptr<DeviceHandle>& handle, uint32_t event, uint32_t value) {
  handle->queueEvent(event, value);
  pendingSignals_.push_back(handle);
}

// Reaches every living handle of this type, holding or not.
void Library::queueEventOnHandles(const Instrument& instrument, uint32_t type, uint32_t event, uint32_t value) {
  for (const auto& [id, handle] : handles_) {
    if (handle->instrumentPointer().get() == &instrument && handle->type() == type && !handle->gone()) {
      queueEvent(handle, event, value);
    }
  }
}

// Skips a handle where the same event still waits, so repeats do not pile up in its queue.
void Library::queueEventOnHandlesOnce(const Instrument& instrument, uint32_t type, uint32_t event) {
  for (const auto& [id, handle] : handles_) {
    if (handle->instrumentPointer().get() == &instrument && handle->type() == type && !handle->gone() &&
        !handle->hasEvent(event)) {
      queueEvent(handle, event, 0);
    }
  }
}

void Library::dropEventOnHandles(const Instrument& instrument, uint32_t type, uint32_t event) {
  for (const auto& [id, handle] : handles_) {
    if (handle->instrumentPointer().get() == &instrument && handle->type() == type) handle->dropEvents(event);
  }
}

// ---- control commands ----

namespace {
std::string unknownInstrument(uint32_t serialNumber) { return "unknown instrument " + std::to_string(serialNumber); }
}  // namespace

// Like the other commands here, returns an empty string on success and the reason otherwise. An
// instrument that is plugged but was taken off the list can be plugged again, which lists it.
// During the start only the flag is set, and fillList does the listing.
std::string Library::plug(uint32_t serialNumber) {
  const auto instrument = known(serialNumber);
  if (!instrument || instrument->isCombined()) return unknownInstrument(serialNumber);
  // While LibInit fills the list nothing is listed yet.
  if (instrument->plugged && (instrument->listed || filling_)) {
    return std::to_string(serialNumber) + " is already plugged";
  }
  instrument->plugged = true;
  if (!filling_) {
    list(instrument);
    notify(NoticeKind::Added, instrument->types(), serialNumber);
  }
  return {};
}

std::string Library::unplug(uint32_t serialNumber) {
  const auto instrument = known(serialNumber);
  if (!instrument || instrument->isCombined()) return unknownInstrument(serialNumber);
  if (!instrument->plugged) return std::to_string(serialNumber) + " is not plugged";
  instrument->plugged = false;
  // Cleared directly, not through holdByOthers, which would post a CanOpenChanged just ahead of
  // the Removed notice.
  instrument->setHeldByOthers(0);
  remove(instrument);
  return {};
}

std::string Library::hold(uint32_t serialNumber, uint32_t types, bool held, bool atNextOpen) {
  const auto instrument = known(serialNumber);
  if (!instrument) return unknownInstrument(serialNumber);
  if (types == 0 || (types & ~instrument->types()) != 0) {
    return std::to_string(serialNumber) + " has not the device types " + std::to_string(types);
  }
  // For the next open, `held` is not looked at, and a new mask replaces one still waiting.
  if (atNextOpen)
    instrument->heldAtNextOpen = types;
  else
    holdByOthers(*instrument, types, held);
  return {};
}

void Library::holdByOthers(Instrument& instrument, uint32_t types, bool held) {
  const uint32_t others = instrument.heldByOthers();
  // Only the named bits change: with 1 held, holding 2 gives 3, and letting go of 1 then leaves 2.
  changeHolds(instrument, [&] { instrument.setHeldByOthers(held ? others | types : others & ~types); });
}

std::string Library::queueEvents(uint32_t serialNumber, uint32_t type, uint32_t event, uint32_t value) {
  const auto instrument = known(serialNumber);
  if (!instrument) return unknownInstrument(serialNumber);
  if (std::popcount(type) != 1 || (type & instrument->types()) == 0) {
    return std::to_string(serialNumber) + " has no device type " + std::to_string(type);
  }
  queueEventOnHandles(*instrument, type, event, value);
  return {};
}

std::string Library::setControllable(uint32_t serialNumber, bool controllable) {
  const auto instrument = known(serialNumber);
  if (!instrument) return unknownInstrument(serialNumber);
  GeneratorFunction* generator = instrument->generator();
  if (generator == nullptr) return std::to_string(serialNumber) + " has no generator";
  // Repeating the current state queues nothing, so handles hear only of real changes.
  if (generator->controllable() != controllable) {
    generator->setControllable(controllable);
    queueEventOnHandles(*instrument, kGenerator, 7, controllable ? 1 : 0);
  }
  return {};
}

std::string Library::fireTriggerInput(uint32_t serialNumber, uint32_t input) {
  const auto instrument = known(serialNumber);
  if (!instrument) return unknownInstrument(serialNumber);
  if (instrument->oscilloscope() == nullptr) return std::to_string(serialNumber) + " has no oscilloscope";
  // Inputs count from 0: an instrument with two takes 0 and 1.
  if (input >= instrument->description().triggerInputs.size()) {
    return std::to_string(serialNumber) + " has no trigger input " + std::to_string(input);
  }
  const auto index = static_cast<uint16_t>(input);
  instrument->oscilloscope()->fireTriggerInput(instrument, index);
  // A combined instrument's trigger inputs are those of its first member.
  if (const auto combined = known(instrument->combinedInto); combined && combined->members().front() == instrument) {
    // Reached only for the first member of a combination; a lone instrument has combinedInto 0,
    // for which known returns null.
    combined->oscilloscope()->fireTriggerInput(combined, index);
  }
  return {};
}

std::string Library::setStreamLimit(uint32_t serialNumber, uint32_t records) {
  const auto instrument = known(serialNumber);
  if (!instrument) return unknownInstrument(serialNumber);
  if (instrument->oscilloscope() == nullptr) return std::to_string(serialNumber) + " has no oscilloscope";
  instrument->oscilloscope()->setStreamLimit(records);
  return {};
}

}  // namespace qvsim

namespace qvsim {

// ---- timed work of the models ----

uint64_t Library::schedule(double seconds, std::function<void(Library&)> work) {
  // Returns 0 once shutdown has taken the scheduler. The simulated time is divided by the speed:
  // 0.5 seconds at speed 10 waits 50 ms.
  if (!scheduler_) return 0;
  const auto delay = std::chrono::duration_cast<Scheduler::Clock::duration>(
      std::chrono::duration<double>(seconds / speed_));
  return scheduler_->after(delay, [this, work = std::move(work)] {
    try {
      // The work runs with the lock held, and the events it queues are signalled when this Access
      // ends. After a shutdown the constructor throws, so the work is not run on cleared state.
      Access access(*this);
      work(*this);
    } catch (const StatusError&) {
      // The library has ended meanwhile: nothing is left to do.
    }
  });
}

void Library::cancelScheduled(uint64_t id) {
  if (scheduler_) scheduler_->cancel(id);
}

}  // namespace qvsim
