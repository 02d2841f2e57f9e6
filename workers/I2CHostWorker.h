#pragma once

#include <cstdint>
#include <memory>

#include "instrument/Exception.h"
#include "instrument/I2CHost.h"
#include "platform/DataUnpacker.h"
#include "workers/DeviceWorker.h"

// Serves one opened I2C host adapter: its information, the bus speed (read
// from the host, set, verified), bus transfers and the stored settings. Each
// bus operation is one library call, made while the request is served.
//
// A transfer that the bus refuses (internal address, no acknowledge, bit
// error) is answered normally with its I2CResult byte; every other failure
// leaves handleRequest as an exception.
class I2CHostWorker : public DeviceWorker {
public:
    static constexpr uint32_t commandGetInfo = 0x600;
    static constexpr uint32_t commandGetSpeed = 0x601;
    static constexpr uint32_t commandSetSpeed = 0x602;
    static constexpr uint32_t commandVerifySpeed = 0x603;
    static constexpr uint32_t commandRead = 0x604;
    static constexpr uint32_t commandWrite = 0x605;
    static constexpr uint32_t commandWriteRead = 0x606;
    static constexpr uint32_t commandGetSettings = 0x607;
    static constexpr uint32_t commandSetSettings = 0x608;

    // I2CResult, the first byte of every transfer response.
    static constexpr uint8_t resultOk = 0;
    static constexpr uint8_t resultInternalAddress = 1;
    static constexpr uint8_t resultNoAcknowledge = 2;
    static constexpr uint8_t resultBitError = 3;

    // The stored speed starts at 0.0.
    explicit I2CHostWorker(std::unique_ptr<LibQorvan::I2CHost> host);

    WorkerType type() const override { return WorkerType::I2CHost; }

    // Serves 0x600-0x608 and hands every other command to DeviceWorker. The
    // responses to 0x600 and 0x603 carry command 0x601, the response to a
    // successful 0x606 carries 0x604.
    std::unique_ptr<Message> handleRequest(const Message& request) override;

private:
    std::unique_ptr<Message> getInfo(uint32_t requestId);
    std::unique_ptr<Message> getSpeed(uint32_t requestId);
    std::unique_ptr<Message> setSpeed(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> verifySpeed(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> read(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> write(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> writeRead(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> getSettings(uint32_t requestId);
    std::unique_ptr<Message> setSettings(uint32_t requestId, DataUnpacker& unpacker);

    // One bus transfer of the host: resultOk or the I2CResult of the bus's
    // refusal; any other library error is thrown.
    uint8_t busWrite(uint16_t address, const DataUnpacker& data, bool stop) const;
    uint8_t busRead(uint16_t address, Message& response, uint32_t length, bool stop) const;

    // Reads an I2CHostSettings blob into the stored speed.
    void unpackSettings(DataUnpacker& unpacker);

    // The I2CResult of a transfer's library error: 1, 2 or 3 for the statuses
    // -12, -15 and -14. Any other status is the request's failure: it is
    // thrown on as a LibQorvan::Exception with the same status and message.
    static uint8_t resultCode(const LibQorvan::Exception& error);
    // Makes one transfer call and judges it: resultOk, or the resultCode of
    // its library error.
    template <typename Transfer>
    static uint8_t transferResult(Transfer transfer);

    // The bus speed of the stored settings; never read back from the host.
    double m_storedSpeed = 0.0;
};
