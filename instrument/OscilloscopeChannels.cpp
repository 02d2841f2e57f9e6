/*
 * Asks the library for the channel count once and makes one OscilloscopeChannel per index,
 * numbered from 0.
 */
#include "instrument/OscilloscopeChannels.h"

#include <memory>

#include "instrument/libqorvan.h"

namespace LibQorvan {

OscilloscopeChannels::OscilloscopeChannels(uint32_t handle)
    : ItemList(ScpGetChannelCount(handle), [handle](std::size_t i) {
          return std::make_unique<OscilloscopeChannel>(handle, static_cast<uint16_t>(i));
      })
{
}

} // namespace LibQorvan
