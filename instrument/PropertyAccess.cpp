/*
 * Wraps library reads so that failures become exceptions. objIO fetches one 32-bit value, and
 * getVerifyData uses it to learn the size before it fetches the bytes. Only
 * getAuthenticationMethods consults the library's last status; the others go by ObjIO's bool
 * result.
 */
#include "instrument/PropertyAccess.h"

#include <algorithm>
#include <string>

#include "instrument/LibraryStatus.h"
#include "instrument/libqorvan.h"

namespace {
constexpr uint32_t verifyDataProperty = 77;
constexpr uint32_t verifyDataSizeProperty = 78;
} // namespace

uint32_t objIO(const LibQorvan::Object* object, uint32_t id, const void* input, uint32_t inputSize)
{
    uint32_t value = 0;
    uint32_t length = sizeof value;
    if (!ObjIO(object != nullptr ? object->handle() : 0, id, input, inputSize, &value, &length))
        throw objIOFailure(id);
    return value;
}

std::runtime_error objIOFailure(uint32_t id)
{
    return std::runtime_error("ObjIO " + std::to_string(id) + " failed");
}

std::vector<uint8_t> getVerifyData(const LibQorvan::Device& device)
{
    const uint32_t size = objIO(&device, verifyDataSizeProperty);
    if (size == 0)
        return {};
    std::vector<uint8_t> data(size);
    uint32_t length = size; // the call lowers it when it gives fewer bytes
    if (!ObjIO(device.handle(), verifyDataProperty, nullptr, 0, data.data(), &length))
        throw std::runtime_error("Failed to get verify data");
    // With size 16 and length 12 the vector shrinks to 12; min keeps a larger reported length from
    // padding it with zeros.
    data.resize(std::min(length, size));
    return data;
}

uint64_t getAuthenticationMethods(uint32_t serialNumber)
{
    const uint64_t methods = LstDevGetAuthenticationMethods(QV_IDKIND_SERIAL, serialNumber);
    // Reads this thread's last status, so no other library call may come in between.
    LibQorvan::checkLastStatus();
    return methods;
}
