#ifndef ZOLMA_INSTRUMENT_GENERATOR_H
#define ZOLMA_INSTRUMENT_GENERATOR_H

#include <cstdint>

#include "instrument/Device.h"

namespace LibQorvan {

// An opened signal generator.
class Generator : public Device {
public:
    explicit Generator(uint32_t handle);
};

} // namespace LibQorvan

#endif
