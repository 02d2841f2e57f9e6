/*
 * Hands the handle to Device, which owns it; nothing is added.
 */
#include "instrument/Generator.h"

namespace LibQorvan {

Generator::Generator(uint32_t handle) : Device(handle) {}

} // namespace LibQorvan
