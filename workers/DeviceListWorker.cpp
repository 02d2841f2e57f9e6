#include "workers/DeviceListWorker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "instrument/LibraryStatus.h"
#include "instrument/PropertyAccess.h"
#include "instrument/libqorvan.h"
#include "workers/DeviceNames.h"
#include "workers/LibraryCalls.h"
#include "workers/WorkerMessages.h"

namespace {

constexpr size_t entryReserve = 128;

// A contained instrument's name in two calls that are not judged: the length
// n, then a buffer of exactly n bytes, all of which are sent. The buffer is
// zero-filled, so bytes that the library leaves out carry nothing of ours.
template <typename Call>
std::string containedText(Call call)
{
    const uint32_t n = call(nullptr, 0);
    std::string text(n, '\0');
    if (n != 0)
        call(text.data(), n);
    return text;
}

// The authentication methods as the entry sends them: m when m is exactly 1,
// else m without bit 0.
uint64_t listedAuthenticationMethods(uint64_t methods)
{
    return methods == 1 ? methods : methods & ~uint64_t{1};
}

} // namespace

std::unique_ptr<Message> DeviceListWorker::handleRequest(const Message& request)
{
    if (request.command() == commandGetDeviceList)
        return getDeviceList(request.id());
    return AbstractWorker::handleRequest(request);
}

// The reply holds one blob (u32 length, entry) per listed instrument, in list
// order, with no count. An index whose serial number cannot be read is left
// out; a failure while building an entry fails the request.
std::unique_ptr<Message> DeviceListWorker::getDeviceList(uint32_t requestId)
{
    const uint32_t count = judged([] { return LstGetCount(); });
    DataPacker reply((size_t{count} + 1) * entryReserve);
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t serialNumber;
        try {
            serialNumber = judged([index] { return LstDevGetSerialNumber(QV_IDKIND_INDEX, index); });
        } catch (const std::exception&) {
            continue;
        }
        DataPacker entry(entryReserve);
        packDevice(entry, serialNumber);
        reply.putBlob(entry);
    }
    return responseMessage(requestId, commandGetDeviceList, reply);
}

void DeviceListWorker::packDevice(DataPacker& packer, uint32_t serialNumber)
{
    const uint32_t s = serialNumber;
    const std::string shortest =
        judgedText([s](char* b, uint32_t n) { return LstDevGetNameShortest(QV_IDKIND_SERIAL, s, b, n); });
    const std::string shortName =
        judgedText([s](char* b, uint32_t n) { return LstDevGetNameShort(QV_IDKIND_SERIAL, s, b, n); });
    const std::string full = judgedText([s](char* b, uint32_t n) { return LstDevGetName(QV_IDKIND_SERIAL, s, b, n); });
    const DeviceNames names = DeviceNames::fromNames(full, shortName, shortest);

    packer.putUInt32(judged([s] { return LstDevGetSerialNumber(QV_IDKIND_SERIAL, s); }));
    packer.putUInt32(judged([s] { return LstDevGetProductId(QV_IDKIND_SERIAL, s); }));
    packer.putUInt32(judged([s] { return LstDevGetVendorId(QV_IDKIND_SERIAL, s); }));
    names.pack(packer);
    packer.putUInt64(judgedOrZeroWhenNotSupported([s] { return LstDevGetDriverVersion(QV_IDKIND_SERIAL, s); }));
    packer.putUInt64(
        judgedOrZeroWhenNotSupported([s] { return LstDevGetRecommendedDriverVersion(QV_IDKIND_SERIAL, s); }));
    packer.putUInt64(judgedOrZeroWhenNotSupported([s] { return LstDevGetFirmwareVersion(QV_IDKIND_SERIAL, s); }));
    packer.putUInt32(judgedOrZeroWhenNotSupported([s] { return LstDevGetCalibrationDate(QV_IDKIND_SERIAL, s); }));

    const uint32_t types = judged([s] { return LstDevGetTypes(QV_IDKIND_SERIAL, s); });
    packer.putUInt32(types);

    const uint32_t listed = judged([s] { return LstDevGetSerialNumber(QV_IDKIND_SERIAL, s); });
    packer.putUInt64(listedAuthenticationMethods(getAuthenticationMethods(listed)));

    // Only the types the instrument has are asked, one at a time.
    uint32_t canOpen = 0;
    for (const uint32_t type : {QV_DEVICETYPE_OSCILLOSCOPE, QV_DEVICETYPE_GENERATOR, QV_DEVICETYPE_I2CHOST}) {
        if ((types & type) != 0 && judged([s, type] { return LstDevCanOpen(QV_IDKIND_SERIAL, s, type); }))
            canOpen |= type;
    }
    packer.putUInt32(canOpen);

    packContainedDevices(packer, serialNumber);
}

void DeviceListWorker::packContainedDevices(DataPacker& packer, uint32_t serialNumber)
{
    const uint32_t s = serialNumber;
    if (judged([s] { return LstDevGetProductId(QV_IDKIND_SERIAL, s); }) != combinedProductId) {
        packer.putUInt32(0);
        return;
    }
    // Neither call is judged. The list may change between them: only the
    // serial numbers that both answers cover are used, and the buffer is
    // zero-filled, so that no unwritten entry is taken for a serial number.
    const uint32_t first = judged([s] { return LstDevGetSerialNumber(QV_IDKIND_SERIAL, s); });
    const uint32_t k = LstDevGetContainedSerialNumbers(QV_IDKIND_SERIAL, first, nullptr, 0);
    std::vector<uint32_t> contained(k, 0);
    const uint32_t second = judged([s] { return LstDevGetSerialNumber(QV_IDKIND_SERIAL, s); });
    const uint32_t filled =
        LstDevGetContainedSerialNumbers(QV_IDKIND_SERIAL, second, k != 0 ? contained.data() : nullptr, k);
    contained.resize(std::min(k, filled));

    DataPacker block;
    block.putUInt32(static_cast<uint32_t>(contained.size()));
    for (const uint32_t containedSerialNumber : contained)
        packContainedDevice(block, serialNumber, containedSerialNumber);
    packer.putBlob(block);
}

// One ContainedDeviceEntry as a blob. Each library call is given the combined
// instrument's serial number as the list answers it just before the call.
void DeviceListWorker::packContainedDevice(DataPacker& block, uint32_t serialNumber, uint32_t containedSerialNumber)
{
    const uint32_t s = serialNumber;
    const uint32_t c = containedSerialNumber;
    const auto combined = [s] { return judged([s] { return LstDevGetSerialNumber(QV_IDKIND_SERIAL, s); }); };
    const auto text = [&](auto call) {
        return containedText([&](char* b, uint32_t n) { return call(combined(), b, n); });
    };
    // Product id, vendor id, names and channel count are not judged.
    DataPacker entry(entryReserve);
    entry.putUInt32(c);
    entry.putUInt32(LstCbDevGetProductId(QV_IDKIND_SERIAL, combined(), c));
    entry.putUInt32(LstCbDevGetVendorId(QV_IDKIND_SERIAL, combined(), c));
    entry.putString(text([c](uint32_t id, char* b, uint32_t n) { return LstCbDevGetName(QV_IDKIND_SERIAL, id, c, b, n); }));
    entry.putString(
        text([c](uint32_t id, char* b, uint32_t n) { return LstCbDevGetNameShort(QV_IDKIND_SERIAL, id, c, b, n); }));
    entry.putString(
        text([c](uint32_t id, char* b, uint32_t n) { return LstCbDevGetNameShortest(QV_IDKIND_SERIAL, id, c, b, n); }));
    // The serial number is looked up outside the not-supported rule, which
    // covers only the call that reads the field.
    uint32_t id = combined();
    entry.putUInt64(judgedOrZeroWhenNotSupported([id, c] { return LstCbDevGetDriverVersion(QV_IDKIND_SERIAL, id, c); }));
    id = combined();
    entry.putUInt64(judgedOrZeroWhenNotSupported([id, c] { return LstCbDevGetFirmwareVersion(QV_IDKIND_SERIAL, id, c); }));
    id = combined();
    entry.putUInt32(judgedOrZeroWhenNotSupported([id, c] { return LstCbDevGetCalibrationDate(QV_IDKIND_SERIAL, id, c); }));
    entry.putUInt16(LstCbScpGetChannelCount(QV_IDKIND_SERIAL, combined(), c));
    block.putBlob(entry);
}
