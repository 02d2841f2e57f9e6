#ifndef ZOLMA_INSTRUMENT_OSCILLOSCOPE_H
#define ZOLMA_INSTRUMENT_OSCILLOSCOPE_H

#include <cstdint>

#include "instrument/Device.h"
#include "instrument/OscilloscopeChannels.h"

namespace LibQorvan {

// An opened oscilloscope, or a contained instrument of a combined one.
// Destruction frees the channels first, then the device part, and closes the
// handle last.
class Oscilloscope : public Device {
public:
    explicit Oscilloscope(uint32_t handle);

    const OscilloscopeChannels& channels() const noexcept { return channels_; }

private:
    OscilloscopeChannels channels_;
};

} // namespace LibQorvan

#endif
