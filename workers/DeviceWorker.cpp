#include "workers/DeviceWorker.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "instrument/Exception.h"
#include "instrument/LibraryStatus.h"
#include "instrument/PropertyAccess.h"
#include "platform/AbstractEventLoop.h"
#include "platform/DataType.h"
#include "platform/Log.h"
#include "workers/AbstractClient.h"
#include "workers/DeviceNames.h"
#include "workers/LibraryCalls.h"
#include "workers/TriggerSettingElement.h"
#include "workers/WorkerMessages.h"

namespace {

// The generic property ids of the device verify information.
constexpr uint32_t propertyVerifyFirst = 79;
constexpr uint32_t propertyVerifySecond = 76;

// The most output bytes a 0x301 reply can carry behind its u32 length.
constexpr uint32_t maxObjectIOCapacity = Message::maxPayloadSize - 4;

// A TriggerInputInfo or TriggerOutputInfo blob: u32 id, string name, u64 mask
// of kinds or events.
template <typename Id, typename Name, typename Mask>
void packTriggerInfo(DataPacker& packer, Id id, Name name, Mask mask)
{
    DataPacker record;
    record.putUInt32(judged(id));
    record.putString(judgedText(name));
    record.putUInt64(judged(mask));
    packer.putBlob(record);
}

} // namespace

DeviceWorker::DeviceWorker(std::unique_ptr<LibQorvan::Device> device)
    : m_device(std::move(device))
{
    // A failure here destroys the members: the device is closed, then the
    // event.
    judged([this] { ObjSetEventEvent(m_device->handle(), m_libraryEvent.handle()); });
    m_triggerInputSettings.resize(m_device->triggerInputs().size());
    m_triggerOutputSettings.resize(m_device->triggerOutputs().size());
}

DeviceWorker::~DeviceWorker() = default;

bool DeviceWorker::isRemoved() const
{
    return judged([this] { return ObjIsRemoved(m_device->handle()); });
}

void DeviceWorker::attachToEventLoop(AbstractEventLoop* loop)
{
    loop->addEvent(&m_libraryEvent, &DeviceWorker::eventCallback, this);
}

void DeviceWorker::detachFromEventLoop(AbstractEventLoop* loop)
{
    loop->removeEvent(&m_libraryEvent);
}

void DeviceWorker::eventCallback(void* context, void*)
{
    static_cast<DeviceWorker*>(context)->onLibraryEvent();
}

// The library reports the instrument gone by a removal event or, to a call,
// with ObjectGoneException: either is the removal.
template <typename Serve>
bool DeviceWorker::removedWhileServing(Serve serve)
{
    try {
        serve();
        return false;
    } catch (const LibQorvan::ObjectGoneException&) {
        handleEvent(eventRemoved, 0);
        return true;
    }
}

// Runs on the thread of the worker's current loop, the one that serves its
// requests, so that events and requests never overlap. One wake-up serves a
// bounded batch: an instrument that signals faster than it is served still
// lets the loop serve the client's requests, and a stop of the loop take
// effect, between batches. Work that is left sets the event again, so that
// the loop comes back to it after the others.
void DeviceWorker::onLibraryEvent()
{
    bool workLeft = false;
    try {
        // Reset before the queue is read: an event queued while draining
        // signals again, so none waits unnoticed.
        m_libraryEvent.reset();
        const bool removed = removedWhileServing([this, &workLeft] {
            workLeft = drainEvents();
            workLeft = servePendingWork() || workLeft;
        });
        workLeft = workLeft && !removed;
    } catch (const std::exception& error) {
        // Events still queued wait for the next signal.
        logPrintf(LogLevelError, "Device events: %s", error.what());
    }
    if (workLeft)
        m_libraryEvent.set();
}

bool DeviceWorker::drainEvents()
{
    uint32_t event = 0;
    uint32_t value = 0;
    for (int served = 0; served < maxEventsPerWakeUp; ++served) {
        if (!judged([&] { return ObjGetEvent(m_device->handle(), &event, &value); }))
            return false;
        handleEvent(event, value);
    }
    return true;
}

// A request that finds the instrument gone fails as every call on it does,
// while its connection ends.
void DeviceWorker::takeQueuedEvents()
{
    const bool removed = removedWhileServing([this] {
        while (drainEvents()) {
        }
    });
    if (removed)
        throw LibQorvan::ObjectGoneException();
}

bool DeviceWorker::servePendingWork()
{
    return false;
}

void DeviceWorker::requestWakeUp()
{
    m_libraryEvent.set();
}

void DeviceWorker::handleEvent(uint32_t event, uint32_t value)
{
    if (event == eventRemoved) {
        onDeviceRemoved();
        return;
    }
    DataPacker payload;
    payload.putUInt32(event);
    payload.putUInt32(value);
    sendToClient(eventMessage(commandDeviceEvent, payload), 1);
}

// With a client the session goes and the connection ends, so that the end of
// the connection destroys the worker and closes the device. A detached worker
// keeps its session, so that the next client that opens it learns that the
// instrument is gone; nothing here may take the registry's mutex then.
void DeviceWorker::onDeviceRemoved()
{
    if (AbstractClient* attached = client()) {
        releaseSession();
        logPrintf(LogLevelInfo, "Client #%u: device removed", attached->number());
        attached->disconnect();
    } else {
        logPrintf(LogLevelInfo, "Session #%08x: device removed", sessionId());
    }
}

std::unique_ptr<Message> DeviceWorker::handleRequest(const Message& request)
{
    DataUnpacker unpacker(request.payload(), request.payloadSize());
    if (request.command() == commandObjectIO)
        return objectIO(request.id(), unpacker);
    return AbstractWorker::handleRequest(request);
}

// u32 I/O id, blob input, u32 reply capacity; the reply is u32 m and the m
// output bytes, or the status of the failed call without a payload.
//
// The library writes into a reply of the whole capacity, made with its cost
// reserved: a capacity that the peer may not hold is refused as any reply
// that does not fit. Its buffer is zeroed, like every buffer handed to the
// library; from 64 KiB on it is a fresh mapping, whose pages become resident
// only where the library writes, unless a freed buffer of its size is kept
// for reuse (LargeBuffers). A reply that carries less than the capacity is
// made anew at its size, and the capacity's reservation goes back with the
// buffer.
std::unique_ptr<Message> DeviceWorker::objectIO(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint32_t id = unpacker.getUInt32();
    const DataUnpacker input = unpacker.getBlob(); // read in place
    const uint32_t requested = unpacker.getUInt32();
    if (id == traceLogCallbackId)
        throw LibQorvan::InvalidValueException();
    // Limited before anything is reserved: a peer names the capacity.
    const uint32_t capacity = std::min(requested, maxObjectIOCapacity);
    const auto inputSize = static_cast<uint32_t>(input.size());

    std::unique_ptr<Message> output = reservedReply(client(), requestId, commandObjectIO, 4 + uint64_t{capacity}, true);
    uint8_t* const written = output->payload() + 4;
    uint32_t length = capacity;
    const bool done = ObjIO(m_device->handle(), id, inputSize != 0 ? input.data() : nullptr, inputSize,
                            capacity != 0 ? written : nullptr, capacity != 0 ? &length : nullptr);
    if (!done)
        return statusResponse(requestId, commandObjectIO, statusToErrorCode(LibGetLastStatus()));

    const uint32_t m = capacity != 0 ? std::min(length, capacity) : 0;
    // The peer gets the number only: the handle that the library made for it
    // would otherwise stay open for good, one per request.
    if (id == containedOscilloscopeId && m >= sizeof(QvHandle)) {
        QvHandle contained = 0;
        std::memcpy(&contained, written, sizeof contained);
        ObjClose(contained);
    }
    if (m == capacity) {
        std::memcpy(output->payload(), &m, sizeof m);
        return output;
    }
    std::unique_ptr<Message> response = reservedReply(client(), requestId, commandObjectIO, 4 + uint64_t{m}, false);
    std::memcpy(response->payload(), &m, sizeof m);
    std::memcpy(response->payload() + sizeof m, written, m);
    return response;
}

int DeviceWorker::dataTypeFromRawType(uint32_t rawType)
{
    switch (rawType) {
    case 1:
        return DataTypeInt8;
    case 2:
        return DataTypeInt16;
    case 4:
        return DataTypeInt32;
    case 8:
        return DataTypeInt64;
    case 16:
        return DataTypeUInt8;
    case 32:
        return DataTypeUInt16;
    case 64:
        return DataTypeUInt32;
    case 128:
        return DataTypeUInt64;
    case 256:
        return DataTypeFloat;
    case 512:
        return DataTypeDouble;
    default:
        return 0;
    }
}

uint64_t DeviceWorker::rawDataTypeSize(uint32_t rawType)
{
    const uint64_t size = dataTypeSize(dataTypeFromRawType(rawType));
    if (size == 0)
        throw std::runtime_error("data type with unknown size");
    return size;
}

const LibQorvan::Device& DeviceWorker::deviceOrOwn(const LibQorvan::Device* device) const
{
    return device != nullptr ? *device : *m_device;
}

void DeviceWorker::packDeviceInfo(DataPacker& packer, const LibQorvan::Device* device) const
{
    const uint32_t h = deviceOrOwn(device).handle();
    const std::string shortest = judgedText([h](char* b, uint32_t n) { return DevGetNameShortest(h, b, n); });
    const std::string shortName = judgedText([h](char* b, uint32_t n) { return DevGetNameShort(h, b, n); });
    const std::string full = judgedText([h](char* b, uint32_t n) { return DevGetName(h, b, n); });
    const DeviceNames names = DeviceNames::fromNames(full, shortName, shortest);

    DataPacker record(128);
    record.putUInt32(judged([h] { return DevGetSerialNumber(h); }));
    record.putUInt32(judged([h] { return DevGetProductId(h); }));
    record.putUInt32(judged([h] { return DevGetVendorId(h); }));
    names.pack(record);
    record.putUInt64(judgedOrZeroWhenNotSupported([h] { return DevGetDriverVersion(h); }));
    record.putUInt64(judgedOrZeroWhenNotSupported([h] { return DevGetFirmwareVersion(h); }));
    record.putUInt32(judgedOrZeroWhenNotSupported([h] { return DevGetCalibrationDate(h); }));
    packer.putBlob(record);
}

void DeviceWorker::packTriggerInputInfo(uint16_t index, DataPacker& packer, const LibQorvan::Device* device) const
{
    const LibQorvan::TriggerInput& input = deviceOrOwn(device).triggerInputs()[index];
    const uint32_t h = input.handle;
    const uint16_t i = input.index;
    packTriggerInfo(
        packer, [h, i] { return DevTrInGetId(h, i); },
        [h, i](char* b, uint32_t n) { return DevTrInGetName(h, i, b, n); }, [h, i] { return DevTrInGetKinds(h, i); });
}

void DeviceWorker::packTriggerOutputInfo(uint16_t index, DataPacker& packer, const LibQorvan::Device* device) const
{
    const LibQorvan::TriggerOutput& output = deviceOrOwn(device).triggerOutputs()[index];
    const uint32_t h = output.handle;
    const uint16_t i = output.index;
    packTriggerInfo(
        packer, [h, i] { return DevTrOutGetId(h, i); },
        [h, i](char* b, uint32_t n) { return DevTrOutGetName(h, i, b, n); }, [h, i] { return DevTrOutGetEvents(h, i); });
}

void DeviceWorker::packDeviceVerifyInfo(DataPacker& packer, const LibQorvan::Device* device) const
{
    const LibQorvan::Device& verified = deviceOrOwn(device);
    DataPacker record;
    record.putUInt32(objIO(&verified, propertyVerifyFirst));
    record.putUInt32(objIO(&verified, propertyVerifySecond));
    const std::vector<uint8_t> data = getVerifyData(verified);
    record.putBlob(data.data(), static_cast<uint32_t>(data.size()));
    packer.putBlob(record);
}

void DeviceWorker::unpackTriggerInputSettings(DataUnpacker& unpacker)
{
    for (TriggerInputSetting& setting : m_triggerInputSettings) {
        const TriggerSettingElement element = TriggerSettingElement::read(unpacker);
        setting = {element.enabled, element.bitNumber};
    }
}

void DeviceWorker::unpackTriggerOutputSettings(DataUnpacker& unpacker)
{
    for (TriggerOutputSetting& setting : m_triggerOutputSettings) {
        const TriggerSettingElement element = TriggerSettingElement::read(unpacker);
        setting = {element.enabled, element.bitNumber};
    }
}

void DeviceWorker::applyTriggerInputSettings()
{
    for (uint16_t i = 0; i < m_triggerInputSettings.size(); ++i) {
        const LibQorvan::TriggerInput& input = m_device->triggerInputs()[i];
        const TriggerInputSetting& setting = m_triggerInputSettings[i];
        const uint32_t h = input.handle;
        const uint16_t index = input.index;
        judged([&] { DevTrInSetEnabled(h, index, setting.enabled); });
        // An input that reports no kinds takes none.
        if (judged([&] { return DevTrInGetKinds(h, index); }) != 0) {
            judged([&] { DevTrInSetKind(h, index, DataUnpacker::bitMask64(setting.kind)); });
        }
    }
}

void DeviceWorker::applyTriggerOutputSettings()
{
    for (uint16_t i = 0; i < m_triggerOutputSettings.size(); ++i) {
        const LibQorvan::TriggerOutput& output = m_device->triggerOutputs()[i];
        const TriggerOutputSetting& setting = m_triggerOutputSettings[i];
        const uint32_t h = output.handle;
        const uint16_t index = output.index;
        judged([&] { DevTrOutSetEnabled(h, index, setting.enabled); });
        judged([&] { DevTrOutSetEvent(h, index, DataUnpacker::bitMask64(setting.event)); });
    }
}

void DeviceWorker::packTriggerInputSettings(DataPacker& packer) const
{
    for (const TriggerInputSetting& setting : m_triggerInputSettings)
        TriggerSettingElement{setting.enabled, setting.kind}.write(packer);
}

void DeviceWorker::packTriggerOutputSettings(DataPacker& packer) const
{
    for (const TriggerOutputSetting& setting : m_triggerOutputSettings)
        TriggerSettingElement{setting.enabled, setting.event}.write(packer);
}
