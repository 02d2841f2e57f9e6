#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Device.h"
#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"
#include "platform/Event.h"
#include "workers/AbstractWorker.h"
#include "workers/TriggerInputSetting.h"
#include "workers/TriggerOutputSetting.h"

// Common base of the workers that serve one opened instrument. It owns the
// device, hands the instrument library an event that the library signals when
// the device has events, drains the device's event queue on the loop it runs
// on, turns the removal of the instrument into the end of the client's
// connection, forwards the events no subclass serves as event 0x300, serves
// object I/O 0x301, and keeps the device's stored trigger settings.
class DeviceWorker : public AbstractWorker {
public:
    static constexpr uint32_t commandDeviceEvent = 0x300;
    static constexpr uint32_t commandObjectIO = 0x301;
    // The library's event number for a removed instrument.
    static constexpr uint32_t eventRemoved = 1;
    // The most library events one wake-up of the worker serves.
    static constexpr int maxEventsPerWakeUp = 16;
    // The library's generic property call id of its trace-log callback: a
    // code address, never taken from a peer.
    static constexpr uint32_t traceLogCallbackId = 24;
    // The generic property call id that opens the oscilloscope of a contained
    // instrument and answers its handle.
    static constexpr uint32_t containedOscilloscopeId = 80;

    // Takes the device over; if construction fails the device is closed
    // before the failure propagates.
    explicit DeviceWorker(std::unique_ptr<LibQorvan::Device> device);
    // Closes the device, then the library event.
    ~DeviceWorker() override;

    // Whether the library reports the instrument gone.
    bool isRemoved() const;

    // Serves 0x301 and hands every other command to AbstractWorker.
    std::unique_ptr<Message> handleRequest(const Message& request) override;

    // The DataType code of a raw sample-type flag of the library; 0 for a
    // flag that names no type.
    static int dataTypeFromRawType(uint32_t rawType);
    // The size of one sample of that raw type; std::runtime_error "data type
    // with unknown size" for a flag that names no type.
    static uint64_t rawDataTypeSize(uint32_t rawType);

protected:
    void attachToEventLoop(AbstractEventLoop* loop) override;
    void detachFromEventLoop(AbstractEventLoop* loop) override;

    // Serves one library event: 1 is the removal, any other is sent to the
    // client as 0x300 on channel 1. Subclasses serve theirs and hand the rest
    // here.
    virtual void handleEvent(uint32_t event, uint32_t value);
    // Serves, after the wake-up's events, a bounded share of the work they
    // left (a subclass whose events only mark work to do); true when some is
    // still left, so that the worker is woken again. Nothing here.
    virtual bool servePendingWork();
    // Has the loop wake the worker again soon, as the library's signal does.
    void requestWakeUp();
    // One wake-up: the library's events, at most maxEventsPerWakeUp of them,
    // then servePendingWork once.
    void onLibraryEvent();
    // Serves every event the library has queued for the device by now, while
    // a request is served: what the last measurement queued is then taken
    // under its own state. The signal stays set; the next wake-up finds the
    // queue empty or with what came since. The instrument's removal found on
    // the way is served as a wake-up serves it, and then fails the request
    // with ObjectGoneException.
    void takeQueuedEvents();

    const LibQorvan::Device& device() const { return *m_device; }

    // The device records, of the given device or, with null, of the worker's
    // own. DeviceInfoRecord: serial number, product and vendor id, the names,
    // driver and firmware version and calibration date (0 where the library
    // does not support them). TriggerInputInfo and TriggerOutputInfo:
    // std::out_of_range "Index out of range" for an index that the device does
    // not have. DeviceVerifyInfo: properties 79 and 76 and the verify data.
    void packDeviceInfo(DataPacker& packer, const LibQorvan::Device* device = nullptr) const;
    void packTriggerInputInfo(uint16_t index, DataPacker& packer, const LibQorvan::Device* device = nullptr) const;
    void packTriggerOutputInfo(uint16_t index, DataPacker& packer, const LibQorvan::Device* device = nullptr) const;
    void packDeviceVerifyInfo(DataPacker& packer, const LibQorvan::Device* device = nullptr) const;

    // Read one wire element per stored setting, in order, storing each as it
    // is read: a failure leaves the elements before it changed.
    void unpackTriggerInputSettings(DataUnpacker& unpacker);
    void unpackTriggerOutputSettings(DataUnpacker& unpacker);
    // Set the stored settings on the device, input by input (output by
    // output); a failing call stops the walk.
    void applyTriggerInputSettings();
    void applyTriggerOutputSettings();
    // Append one element of length 2 per stored setting.
    void packTriggerInputSettings(DataPacker& packer) const;
    void packTriggerOutputSettings(DataPacker& packer) const;

private:
    static void eventCallback(void* context, void* event);
    // Runs a serving of the library's events; an ObjectGoneException from it
    // is served as the removal event. Whether the instrument was found
    // removed that way.
    template <typename Serve>
    bool removedWhileServing(Serve serve);
    // Serves at most maxEventsPerWakeUp queued events; true when that many
    // were served, so that more may wait.
    bool drainEvents();
    void onDeviceRemoved();
    std::unique_ptr<Message> objectIO(uint32_t requestId, DataUnpacker& unpacker);
    const LibQorvan::Device& deviceOrOwn(const LibQorvan::Device* device) const;

    // Declared before the device so that it is closed after it, on every
    // path: the library may signal the event until the device is closed.
    Event m_libraryEvent;
    std::unique_ptr<LibQorvan::Device> m_device;
    std::vector<TriggerInputSetting> m_triggerInputSettings;
    std::vector<TriggerOutputSetting> m_triggerOutputSettings;
};
