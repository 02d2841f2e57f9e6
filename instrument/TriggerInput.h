#ifndef ZOLMA_INSTRUMENT_TRIGGERINPUT_H
#define ZOLMA_INSTRUMENT_TRIGGERINPUT_H

#include <cstdint>

namespace LibQorvan {

// A trigger input of an opened device: the arguments of the DevTrIn calls.
struct TriggerInput {
    uint32_t handle; // the device's
    uint16_t index;
};

} // namespace LibQorvan

#endif
