#ifndef ZOLMA_INSTRUMENT_I2CHOST_H
#define ZOLMA_INSTRUMENT_I2CHOST_H

#include <cstdint>

#include "instrument/Device.h"

namespace LibQorvan {

// An opened I2C host adapter.
class I2CHost : public Device {
public:
    explicit I2CHost(uint32_t handle);
};

} // namespace LibQorvan

#endif
