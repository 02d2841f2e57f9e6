/*
 * Fills a list with the descriptors {handle, channel, 0} and {handle, channel, 1}, which name a
 * setting without reading it.
 */
#include "instrument/OscilloscopeChannelTriggerValues.h"

#include <memory>

namespace LibQorvan {

namespace {
// Fixed here; ScpChTrGetLevelCount and its siblings are not asked.
constexpr std::size_t valueCount = 2;
}

OscilloscopeChannelTriggerValues::OscilloscopeChannelTriggerValues(uint32_t handle, uint16_t channel)
    : ItemList(valueCount,
               [handle, channel](std::size_t i) {
                   return std::make_unique<OscilloscopeChannelTriggerValue>(
                       OscilloscopeChannelTriggerValue{handle, channel, static_cast<uint32_t>(i)});
               }),
      handle_(handle), channel_(channel)
{
}

} // namespace LibQorvan
