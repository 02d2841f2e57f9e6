#ifndef ZOLMA_INSTRUMENT_TRIGGEROUTPUT_H
#define ZOLMA_INSTRUMENT_TRIGGEROUTPUT_H

#include <cstdint>

namespace LibQorvan {

// A trigger output of an opened device: the arguments of the DevTrOut calls.
struct TriggerOutput {
    uint32_t handle; // the device's
    uint16_t index;
};

} // namespace LibQorvan

#endif
