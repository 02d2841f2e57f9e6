#ifndef ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELS_H
#define ZOLMA_INSTRUMENT_OSCILLOSCOPECHANNELS_H

#include <cstdint>

#include "instrument/ItemList.h"
#include "instrument/OscilloscopeChannel.h"

namespace LibQorvan {

// The channels of an opened oscilloscope, channel i at index i.
class OscilloscopeChannels : public ItemList<OscilloscopeChannel> {
public:
    // Asks the library for the channel count (not judged).
    explicit OscilloscopeChannels(uint32_t handle);
};

} // namespace LibQorvan

#endif
