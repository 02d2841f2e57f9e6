#ifndef ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNEL_H
#define ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNEL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/OscilloscopeChannelTrigger.h"

namespace LibQorvan {

// A channel of an opened oscilloscope, with its trigger when it has one.
class OscilloscopeChannel {
public:
    // Asks the library whether the channel has a trigger (not judged).
    OscilloscopeChannel(uint32_t handle, uint16_t channel);

    OscilloscopeChannel(const OscilloscopeChannel&) = delete;
    OscilloscopeChannel& operator=(const OscilloscopeChannel&) = delete;

    uint32_t handle() const noexcept { return handle_; }
    uint16_t channel() const noexcept { return channel_; }
    // Null when the channel has no trigger.
    const OscilloscopeChannelTrigger* trigger() const noexcept { return trigger_.get(); }

    // The channel's input ranges for a coupling mask, in the library's order;
    // empty for a coupling without ranges. Throws the library's status exceptions.
    std::vector<double> ranges(uint64_t coupling) const;

private:
    uint32_t handle_;
    uint16_t channel_;
    std::unique_ptr<OscilloscopeChannelTrigger> trigger_;
};

} // namespace LibQorvan

#endif
