/*
 * Builds the three value lists from one handle and channel, making no library call itself.
 */
#include "instrument/OscilloscopeChannelTrigger.h"

namespace LibQorvan {

OscilloscopeChannelTrigger::OscilloscopeChannelTrigger(uint32_t handle, uint16_t channel)
    : handle_(handle), channel_(channel), levels_(handle, channel), hysteresises_(handle, channel),
      times_(handle, channel)
{
}

} // namespace LibQorvan
