#include "instrument/Device.h"

#include "instrument/libqorvan.h"

namespace LibQorvan {

// The counts are not judged: an instrument that cannot tell has no triggers.
Device::Device(uint32_t handle)
    : Object(handle), triggerInputs_(handle, DevTrGetInputCount(handle)),
      triggerOutputs_(handle, DevTrGetOutputCount(handle))
{
}

} // namespace LibQorvan
