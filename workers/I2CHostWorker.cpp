#include "workers/I2CHostWorker.h"

#include <cstring>
#include <vector>

#include "instrument/libqorvan.h"
#include "platform/DataPacker.h"
#include "workers/LibraryCalls.h"
#include "workers/WorkerMessages.h"

namespace {

// The library statuses of a transfer that the bus refused.
constexpr int32_t statusInternalAddress = -12;
constexpr int32_t statusBitError = -14;
constexpr int32_t statusNoAcknowledge = -15;

// A read response: I2CResult 0, u32 length, then the bytes read.
constexpr uint32_t readHeaderSize = 5;

// The response of a read of `length` bytes, made at its final size before the
// bus is used so that the library reads straight into its zeroed payload. A
// peer names the length: the size is summed in 64 bits, and a reply cannot
// carry more than a message payload, nor more than the client has room for
// (see reservedReply).
std::unique_ptr<Message> readResponse(uint32_t requestId, uint32_t command, uint32_t length, AbstractClient* client)
{
    std::unique_ptr<Message> response =
        reservedReply(client, requestId, command, uint64_t{readHeaderSize} + length, true);
    response->payload()[0] = I2CHostWorker::resultOk;
    std::memcpy(response->payload() + 1, &length, sizeof length);
    return response;
}

// A transfer response of the I2CResult alone.
std::unique_ptr<Message> resultResponse(uint32_t requestId, uint32_t command, uint8_t result)
{
    return std::unique_ptr<Message>(Message::createResponse(requestId, command, 1, &result));
}

std::unique_ptr<Message> speedResponse(uint32_t requestId, double speed)
{
    DataPacker payload;
    payload.putDouble(speed);
    return responseMessage(requestId, I2CHostWorker::commandGetSpeed, payload);
}

} // namespace

I2CHostWorker::I2CHostWorker(std::unique_ptr<LibQorvan::I2CHost> host)
    : DeviceWorker(std::move(host))
{
}

std::unique_ptr<Message> I2CHostWorker::handleRequest(const Message& request)
{
    if (request.command() - commandGetInfo > commandSetSettings - commandGetInfo)
        return DeviceWorker::handleRequest(request);
    DataUnpacker unpacker(request.payload(), request.payloadSize());
    const uint32_t id = request.id();
    switch (request.command()) {
    case commandGetInfo:
        return getInfo(id);
    case commandGetSpeed:
        return getSpeed(id);
    case commandSetSpeed:
        return setSpeed(id, unpacker);
    case commandVerifySpeed:
        return verifySpeed(id, unpacker);
    case commandRead:
        return read(id, unpacker);
    case commandWrite:
        return write(id, unpacker);
    case commandWriteRead:
        return writeRead(id, unpacker);
    case commandGetSettings:
        return getSettings(id);
    default:
        return setSettings(id, unpacker);
    }
}

// DeviceInfoRecord, f64 maximum speed, u32 n, n u16 internal addresses,
// DeviceVerifyInfo.
std::unique_ptr<Message> I2CHostWorker::getInfo(uint32_t requestId)
{
    const uint32_t h = device().handle();
    DataPacker payload;
    packDeviceInfo(payload);
    payload.putDouble(judged([h] { return I2CGetSpeedMax(h); }));
    const std::vector<uint16_t> addresses = judgedArray<uint16_t>(
        [h](uint16_t* buffer, uint32_t count) { return I2CGetInternalAddresses(h, buffer, count); });
    payload.putUInt32(static_cast<uint32_t>(addresses.size()));
    for (const uint16_t address : addresses)
        payload.putUInt16(address);
    packDeviceVerifyInfo(payload);
    return responseMessage(requestId, commandGetSpeed, payload);
}

std::unique_ptr<Message> I2CHostWorker::getSpeed(uint32_t requestId)
{
    const uint32_t h = device().handle();
    return speedResponse(requestId, judged([h] { return I2CGetSpeed(h); }));
}

// The speed is stored before the host is set: a speed the host refuses stays
// stored.
std::unique_ptr<Message> I2CHostWorker::setSpeed(uint32_t requestId, DataUnpacker& unpacker)
{
    const double speed = unpacker.getDouble();
    m_storedSpeed = speed;
    const uint32_t h = device().handle();
    judged([h, speed] { I2CSetSpeed(h, speed); });
    return emptyResponse(requestId, commandSetSpeed);
}

std::unique_ptr<Message> I2CHostWorker::verifySpeed(uint32_t requestId, DataUnpacker& unpacker)
{
    const double speed = unpacker.getDouble();
    const uint32_t h = device().handle();
    return speedResponse(requestId, judged([h, speed] { return I2CVerifySpeed(h, speed); }));
}

// u16 address, u32 length, u8 stop.
std::unique_ptr<Message> I2CHostWorker::read(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint16_t address = unpacker.getUInt16();
    const uint32_t length = unpacker.getUInt32();
    const bool stop = unpacker.getBool();
    std::unique_ptr<Message> response = readResponse(requestId, commandRead, length, client());
    const uint8_t result = busRead(address, *response, length, stop);
    return result == resultOk ? std::move(response) : resultResponse(requestId, commandRead, result);
}

// u16 address, u32 n, n bytes, u8 stop.
std::unique_ptr<Message> I2CHostWorker::write(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint16_t address = unpacker.getUInt16();
    const DataUnpacker data = unpacker.getBlob();
    const bool stop = unpacker.getBool();
    return resultResponse(requestId, commandWrite, busWrite(address, data, stop));
}

// u16 address, u32 n, n bytes, u32 read length: a write without a stop, then
// a read of the same address that ends with one.
std::unique_ptr<Message> I2CHostWorker::writeRead(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint16_t address = unpacker.getUInt16();
    const DataUnpacker data = unpacker.getBlob();
    const uint32_t length = unpacker.getUInt32();
    std::unique_ptr<Message> response = readResponse(requestId, commandRead, length, client());
    uint8_t result = busWrite(address, data, false);
    // A failed write skips the read.
    if (result == resultOk)
        result = busRead(address, *response, length, true);
    return result == resultOk ? std::move(response) : resultResponse(requestId, commandWriteRead, result);
}

std::unique_ptr<Message> I2CHostWorker::getSettings(uint32_t requestId)
{
    DataPacker settings;
    settings.putDouble(m_storedSpeed);
    DataPacker payload;
    payload.putBlob(settings);
    return responseMessage(requestId, commandGetSettings, payload);
}

// Stores the speed only: the host is not set.
std::unique_ptr<Message> I2CHostWorker::setSettings(uint32_t requestId, DataUnpacker& unpacker)
{
    unpackSettings(unpacker);
    return emptyResponse(requestId, commandSetSettings);
}

// The blob lies wholly within the payload and holds at least the f64 speed;
// bytes behind it are skipped unread.
void I2CHostWorker::unpackSettings(DataUnpacker& unpacker)
{
    DataUnpacker settings = unpacker.getBlob();
    m_storedSpeed = settings.getDouble();
}

// The data are passed where they stand in the request; null when there are
// none.
uint8_t I2CHostWorker::busWrite(uint16_t address, const DataUnpacker& data, bool stop) const
{
    const uint32_t h = device().handle();
    const uint8_t* buffer = data.size() != 0 ? data.data() : nullptr;
    const auto n = static_cast<uint32_t>(data.size());
    return transferResult([&] { I2CWrite(h, address, buffer, n, stop); });
}

// The library reads straight into the response's payload, behind its result
// and length.
uint8_t I2CHostWorker::busRead(uint16_t address, Message& response, uint32_t length, bool stop) const
{
    const uint32_t h = device().handle();
    uint8_t* buffer = response.payload() + readHeaderSize;
    return transferResult([&] { I2CRead(h, address, buffer, length, stop); });
}

template <typename Transfer>
uint8_t I2CHostWorker::transferResult(Transfer transfer)
{
    try {
        judged(transfer);
    } catch (const LibQorvan::Exception& error) {
        return resultCode(error);
    }
    return resultOk;
}

uint8_t I2CHostWorker::resultCode(const LibQorvan::Exception& error)
{
    switch (error.status()) {
    case statusInternalAddress:
        return resultInternalAddress;
    case statusNoAcknowledge:
        return resultNoAcknowledge;
    case statusBitError:
        return resultBitError;
    default:
        throw LibQorvan::Exception(error.what(), error.status());
    }
}
