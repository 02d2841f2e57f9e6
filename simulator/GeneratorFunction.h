#ifndef ZOLMA_SIMULATOR_GENERATORFUNCTION_H
#define ZOLMA_SIMULATOR_GENERATORFUNCTION_H

#include "simulator/InstrumentDescription.h"
#include "simulator/InstrumentFunction.h"

namespace qvsim {

// The generator of an instrument.
class GeneratorFunction : public InstrumentFunction {
 public:
  GeneratorFunction() : InstrumentFunction(kGenerator) {}

  // Whether the generator takes settings; another program can take control of
  // it (the "controllable" command). Not a setting: opening keeps it.
  bool controllable() const { return controllable_; }
  void setControllable(bool controllable) { controllable_ = controllable; }

 private:
  bool controllable_ = true;
};

}  // namespace qvsim

#endif
