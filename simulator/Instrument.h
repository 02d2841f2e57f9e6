#ifndef ZOLMA_SIMULATOR_INSTRUMENT_H
#define ZOLMA_SIMULATOR_INSTRUMENT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "simulator/GeneratorFunction.h"
#include "simulator/I2CHostFunction.h"
#include "simulator/InstrumentDescription.h"
#include "simulator/OscilloscopeFunction.h"

namespace qvsim {

// One instrument the library knows: a known one (attached or not) or a
// combined one. Its state is guarded by the library's lock.
class Instrument {
 public:
  struct TriggerPortState {
    bool enabled = false;
    uint64_t setting = 1;  // the kind of an input, the event of an output (bit 0)
  };

  explicit Instrument(InstrumentDescription description);
  // A combined instrument of `members`, in handle order.
  Instrument(InstrumentDescription description, std::vector<std::shared_ptr<Instrument>> members);

  const InstrumentDescription& description() const { return description_; }
  uint32_t serialNumber() const { return description_.serialNumber; }
  uint32_t types() const { return description_.types; }

  // The function of one type, null when the instrument lacks it.
  InstrumentFunction* function(uint32_t type);
  OscilloscopeFunction* oscilloscope() { return oscilloscope_.get(); }
  GeneratorFunction* generator() { return generator_.get(); }
  I2CHostFunction* i2cHost() { return i2cHost_.get(); }

  // The functions held by handles or by another program.
  uint32_t heldTypes() const { return heldByHandles_ | heldByOthers_; }
  // The types that can be opened now.
  uint32_t openableTypes() const { return types() & ~heldTypes(); }
  // A holding handle takes function `type`: its settings, and those of the
  // trigger ports when no other function is held, go back to the defaults.
  void take(uint32_t type);
  // The holding handle of function `type` lets it go.
  void release(uint32_t type);
  void setHeldByOthers(uint32_t types) { heldByOthers_ = types; }
  uint32_t heldByOthers() const { return heldByOthers_; }

  std::vector<TriggerPortState>& triggerInputs() { return triggerInputs_; }
  std::vector<TriggerPortState>& triggerOutputs() { return triggerOutputs_; }

  bool plugged = false;  // attached (known instruments only)
  bool listed = false;   // in the device list
  // Functions that another program takes as the next open of the instrument
  // begins, as if it had come between a can-open query and the open.
  uint32_t heldAtNextOpen = 0;

  // Combining: a member's combined instrument (serial, 0 when none) and a
  // combined instrument's members with the handles it was made of.
  uint32_t combinedInto = 0;
  const std::vector<std::shared_ptr<Instrument>>& members() const { return members_; }
  bool isCombined() const { return !members_.empty(); }
  std::vector<uint32_t> memberHandles;

 private:
  InstrumentDescription description_;
  std::unique_ptr<OscilloscopeFunction> oscilloscope_;
  std::unique_ptr<GeneratorFunction> generator_;
  std::unique_ptr<I2CHostFunction> i2cHost_;
  uint32_t heldByHandles_ = 0;
  uint32_t heldByOthers_ = 0;
  std::vector<TriggerPortState> triggerInputs_;
  std::vector<TriggerPortState> triggerOutputs_;
  std::vector<std::shared_ptr<Instrument>> members_;
};

}  // namespace qvsim

#endif
