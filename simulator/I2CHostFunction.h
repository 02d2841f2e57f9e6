#ifndef ZOLMA_SIMULATOR_I2CHOSTFUNCTION_H
#define ZOLMA_SIMULATOR_I2CHOSTFUNCTION_H

#include "simulator/InstrumentDescription.h"
#include "simulator/InstrumentFunction.h"

namespace qvsim {

// The I2C host of an instrument.
class I2CHostFunction : public InstrumentFunction {
 public:
  I2CHostFunction() : InstrumentFunction(kI2CHost) {}
};

}  // namespace qvsim

#endif
