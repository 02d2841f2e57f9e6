/*
 * Builds the Device part first, so it closes the handle if building the channels throws.
 */
#include "instrument/Oscilloscope.h"

namespace LibQorvan {

Oscilloscope::Oscilloscope(uint32_t handle) : Device(handle), channels_(handle) {}

} // namespace LibQorvan
