#include "instrument/OpenDevice.h"

#include <new>

#include "instrument/Generator.h"
#include "instrument/I2CHost.h"
#include "instrument/LibraryStatus.h"
#include "instrument/Oscilloscope.h"
#include "instrument/libqorvan.h"

namespace {

// From the moment its Object part is built the wrapper owns the handle and
// closes it should the rest of its construction throw; only a failed
// allocation, before that, leaves the closing to us.
template <typename Wrapper>
std::unique_ptr<LibQorvan::Device> wrap(uint32_t handle)
{
    std::unique_ptr<LibQorvan::Device> device(new (std::nothrow) Wrapper(handle));
    if (!device) {
        ObjClose(handle);
        throw std::bad_alloc();
    }
    return device;
}

} // namespace

std::unique_ptr<LibQorvan::Device> openDevice(uint32_t serialNumber, uint32_t deviceType,
                                              uint64_t authenticationMethods, const uint8_t* key,
                                              uint32_t keyLength)
{
    const uint32_t handle = LstOpenDeviceProtected(QV_IDKIND_SERIAL, serialNumber, deviceType,
                                                   authenticationMethods, key, keyLength);
    LibQorvan::checkLastStatus();
    switch (deviceType) {
    case QV_DEVICETYPE_OSCILLOSCOPE:
        return wrap<LibQorvan::Oscilloscope>(handle);
    case QV_DEVICETYPE_GENERATOR:
        return wrap<LibQorvan::Generator>(handle);
    case QV_DEVICETYPE_I2CHOST:
        return wrap<LibQorvan::I2CHost>(handle);
    default:
        ObjClose(handle);
        throw LibQorvan::InvalidValueException();
    }
}
