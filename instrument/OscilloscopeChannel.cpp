#include "instrument/OscilloscopeChannel.h"

#include "instrument/LibraryStatus.h"
#include "instrument/libqorvan.h"

namespace LibQorvan {

OscilloscopeChannel::OscilloscopeChannel(uint32_t handle, uint16_t channel) : handle_(handle), channel_(channel)
{
    if (ScpChHasTrigger(handle, channel))
        trigger_ = std::make_unique<OscilloscopeChannelTrigger>(handle, channel);
}

std::vector<double> OscilloscopeChannel::ranges(uint64_t coupling) const
{
    const uint32_t count = ScpChGetRangesEx(handle_, channel_, coupling, nullptr, 0);
    checkLastStatus();
    std::vector<double> values(count);
    // The second call is made for a count of 0 too, with no buffer; the count
    // it returns is not used: the result holds the first call's count.
    ScpChGetRangesEx(handle_, channel_, coupling, count != 0 ? values.data() : nullptr, count);
    checkLastStatus();
    return values;
}

} // namespace LibQorvan
