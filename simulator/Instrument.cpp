/*
 * Builds an instrument's functions from its description and tracks which of them are held by
 * handles. Taking a function resets it and releasing it stops its work; the combined kind gets an
 * oscilloscope made from those of its members.
 */
#include "simulator/Instrument.h"

namespace qvsim {

Instrument::Instrument(InstrumentDescription description) : Instrument(std::move(description), {}) {}

Instrument::Instrument(InstrumentDescription description, std::vector<std::shared_ptr<Instrument>> members)
    : description_(std::move(description)),
      triggerInputs_(description_.triggerInputs.size()),
      triggerOutputs_(description_.triggerOutputs.size()),
      members_(std::move(members)) {
  // A non-empty member list decides, not the description, so scopeModel is not used to build a
  // combined oscilloscope.
  if (!members_.empty()) {
    std::vector<const OscilloscopeFunction*> scopes;
    for (const auto& member : members_) scopes.push_back(member->oscilloscope());
    oscilloscope_ = OscilloscopeFunction::combine(scopes);
  } else if (description_.types & kOscilloscope) {
    oscilloscope_ = OscilloscopeFunction::forModel(description_.scopeModel);
  }
  if (description_.types & kGenerator) generator_ = std::make_unique<GeneratorFunction>();
  if (description_.types & kI2CHost) i2cHost_ = std::make_unique<I2CHostFunction>();
}

InstrumentFunction* Instrument::function(uint32_t type) {
  switch (type) {
    case kOscilloscope:
      return oscilloscope_.get();
    case kGenerator:
      return generator_.get();
    case kI2CHost:
      return i2cHost_.get();
    default:
      return nullptr;
  }
}

void Instrument::take(uint32_t type) {
  // The trigger ports are shared by the instrument's functions: a function
  // opened beside a held one keeps the other's port settings.
  if (heldByHandles_ == 0) {
    // Must run before the new bit is set below, or the test for a first hold would fail. The port
    // count stays; only the states return to their defaults. Holds by another program do not count
    // here.
    triggerInputs_.assign(triggerInputs_.size(), {});
    triggerOutputs_.assign(triggerOutputs_.size(), {});
  }
  heldByHandles_ |= type;
  if (InstrumentFunction* f = function(type)) f->reset();
}

void Instrument::release(uint32_t type) {
  heldByHandles_ &= ~type;
  if (InstrumentFunction* f = function(type)) f->released();
}

}  // namespace qvsim
