#ifndef ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELTRIGGERVALUES_H
#define ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELTRIGGERVALUES_H

#include <cstdint>

#include "instrument/ItemList.h"
#include "instrument/OscilloscopeChannelTriggerValue.h"

namespace LibQorvan {

// The two levels, hysteresises or times of a channel trigger, index 0 then 1.
class OscilloscopeChannelTriggerValues : public ItemList<OscilloscopeChannelTriggerValue> {
public:
    OscilloscopeChannelTriggerValues(uint32_t handle, uint16_t channel);

    uint32_t handle() const noexcept { return handle_; }
    uint16_t channel() const noexcept { return channel_; }

private:
    uint32_t handle_;
    uint16_t channel_;
};

} // namespace LibQorvan

#endif
