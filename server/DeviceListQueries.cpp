/*
 * Passes each result of the library's list calls through judged, so a bad status throws before the
 * caller sees the value.
 */
#include "server/DeviceListQueries.h"

#include <cstring>

#include "instrument/LibraryStatus.h"
#include "instrument/libqorvan.h"

namespace {

// The argument is evaluated before the body runs, so the status checked is that of the call just
// made.
uint32_t judged(uint32_t result)
{
    LibQorvan::checkLastStatus();
    return result;
}

} // namespace

uint32_t listedDeviceCount()
{
    return judged(LstGetCount());
}

uint32_t listedSerialNumberAt(uint32_t index)
{
    return judged(LstDevGetSerialNumber(QV_IDKIND_INDEX, index));
}

uint32_t listedSerialNumber(uint32_t serialNumber)
{
    return judged(LstDevGetSerialNumber(QV_IDKIND_SERIAL, serialNumber));
}

uint32_t listedProductId(uint32_t serialNumber)
{
    return judged(LstDevGetProductId(QV_IDKIND_SERIAL, serialNumber));
}

std::string listedDeviceName(uint32_t serialNumber)
{
    const uint32_t length = judged(LstDevGetName(QV_IDKIND_SERIAL, serialNumber, nullptr, 0));
    std::string name(size_t(length) + 1, '\0');
    judged(LstDevGetName(QV_IDKIND_SERIAL, serialNumber, name.data(), length + 1));
    // Cuts at the first null, which drops the spare byte added for the terminator.
    name.resize(std::strlen(name.c_str()));
    return name;
}
