#pragma once

#include <cstdint>
#include <memory>

#include "platform/DataPacker.h"
#include "workers/AbstractWorker.h"

// Serves the device list: the whole list on request (0x207). The server sends
// the list's changes (0x205, 0x206, 0x208) to every client whose worker is a
// device-list worker, building the 0x205 entry with packDevice.
class DeviceListWorker : public AbstractWorker {
public:
    static constexpr uint32_t commandGetDeviceList = 0x207;
    // The product id of a combined instrument, whose entry lists the
    // instruments it contains.
    static constexpr uint32_t combinedProductId = 2;

    DeviceListWorker() = default;

    WorkerType type() const override { return WorkerType::DeviceList; }
    // Serves 0x207 and hands every other command to AbstractWorker.
    std::unique_ptr<Message> handleRequest(const Message& request) override;

    // Appends the DeviceListEntry of the listed instrument with that serial
    // number, without a length before it. Touches no worker: the server's
    // loop thread calls it while a client's thread may serve this worker.
    // Throws the library's exceptions except a not-supported version or
    // calibration date (sent as 0), and the names rule's std::out_of_range.
    static void packDevice(DataPacker& packer, uint32_t serialNumber);
    // Appends u32 d and the contained block of d bytes: empty unless the
    // instrument is a combined one.
    static void packContainedDevices(DataPacker& packer, uint32_t serialNumber);

private:
    std::unique_ptr<Message> getDeviceList(uint32_t requestId);
    static void packContainedDevice(DataPacker& block, uint32_t serialNumber, uint32_t containedSerialNumber);
};
