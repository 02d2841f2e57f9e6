#ifndef ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELTRIGGERVALUE_H
#define ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELTRIGGERVALUE_H

#include <cstdint>

namespace LibQorvan {

// One level, hysteresis or time of a channel trigger: the arguments of
// ScpChTrSetLevel, ScpChTrSetHysteresis and ScpChTrSetTime.
struct OscilloscopeChannelTriggerValue {
    uint32_t handle;
    uint16_t channel;
    uint32_t index; // 0 or 1
};

} // namespace LibQorvan

#endif
