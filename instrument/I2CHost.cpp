/*
 * Leaves ownership of the handle and the trigger lists to Device.
 */
#include "instrument/I2CHost.h"

namespace LibQorvan {

I2CHost::I2CHost(uint32_t handle) : Device(handle) {}

} // namespace LibQorvan
