/*
 * Groups three lists that address a trigger's settings. Each list and each of its items keeps its
 * own copy of the handle and channel, so nothing points back to this object.
 */
#ifndef ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELTRIGGER_H
#define ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELTRIGGER_H

#include <cstdint>

#include "instrument/OscilloscopeChannelTriggerValues.h"

namespace LibQorvan {

// The trigger of an oscilloscope channel with its levels, hysteresises and times.
class OscilloscopeChannelTrigger {
public:
    OscilloscopeChannelTrigger(uint32_t handle, uint16_t channel);

    OscilloscopeChannelTrigger(const OscilloscopeChannelTrigger&) = delete;
    OscilloscopeChannelTrigger& operator=(const OscilloscopeChannelTrigger&) = delete;

    uint32_t handle() const noexcept { return handle_; }
    uint16_t channel() const noexcept { return channel_; }
    // The references returned here and below stay valid only as long as this trigger, which holds
    // the lists by value.
    const OscilloscopeChannelTriggerValues& levels() const noexcept { return levels_; }
    const OscilloscopeChannelTriggerValues& hysteresises() const noexcept { return hysteresises_; }
    const OscilloscopeChannelTriggerValues& times() const noexcept { return times_; }

private:
    uint32_t handle_;
    uint16_t channel_;
    OscilloscopeChannelTriggerValues levels_;
    OscilloscopeChannelTriggerValues hysteresises_;
    OscilloscopeChannelTriggerValues times_;
};

} // namespace LibQorvan

#endif
