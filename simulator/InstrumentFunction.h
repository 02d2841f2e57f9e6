#ifndef ZOLMA_SIMULATOR_INSTRUMENTFUNCTION_H
#define ZOLMA_SIMULATOR_INSTRUMENTFUNCTION_H

#include <cstdint>

namespace qvsim {

// One function of an instrument (oscilloscope, generator or I2C host): the
// settings and behaviour that the calls of its family work on. Each type has
// its own subclass; the measuring and generating models live there. Called
// only with the library's lock held.
class InstrumentFunction {
 public:
  explicit InstrumentFunction(uint32_t type) : type_(type) {}
  virtual ~InstrumentFunction() = default;
  InstrumentFunction(const InstrumentFunction&) = delete;
  InstrumentFunction& operator=(const InstrumentFunction&) = delete;

  uint32_t type() const { return type_; }

  // Puts the settings back to their defaults: a holding handle opens the
  // function in its default state.
  virtual void reset() {}
  // The holding handle has let go of the function (closed, or its instrument
  // gone): whatever it was doing stops.
  virtual void released() {}

 private:
  uint32_t type_;
};

}  // namespace qvsim

#endif
