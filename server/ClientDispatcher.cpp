/*
 * Answers the messages of one client connection, either itself or through the client's worker.
 * handleMessage is the way in: it calls dispatch, sends the reply and turns exceptions into error
 * responses. dispatch first answers the commands that do not depend on a worker, then passes the
 * rest to the attached worker or, when there is none, to dispatchWithoutWorker, which opens a new
 * worker or attaches to an existing session. The worker is kept by m_client, so what a command
 * means depends on whether m_client.worker() is null at that moment.
 */
#include "server/ClientDispatcher.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "instrument/Exception.h"
#include "instrument/Generator.h"
#include "instrument/I2CHost.h"
#include "instrument/LibraryStatus.h"
#include "instrument/OpenDevice.h"
#include "instrument/Oscilloscope.h"
#include "instrument/libqorvan.h"
#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"
#include "platform/Log.h"
#include "platform/Message.h"
#include "server/DeviceListQueries.h"
#include "server/OpenRequest.h"
#include "server/ServerInformation.h"
#include "server/ZOLMAClient.h"
#include "server/limits/PeerLimits.h"
#include "workers/AbstractWorker.h"
#include "workers/DeviceListWorker.h"
#include "workers/DeviceWorker.h"
#include "workers/GeneratorWorker.h"
#include "workers/I2CHostWorker.h"
#include "workers/OscilloscopeWorker.h"
#include "workers/SessionRegistry.h"
#include "workers/UnknownSessionId.h"
#include "workers/WorkerType.h"

namespace {

// Connection-level commands.
constexpr int32_t commandIdentify = 0x001;
// While a worker is attached, this is the only code from 0x100 to 0x106 handled here; the others,
// 0x105 included, go to the worker then.
constexpr int32_t commandCloseWorker = 0x100;
constexpr int32_t commandOpenDeviceList = 0x101;
constexpr int32_t commandOpenOscilloscope = 0x102;
constexpr int32_t commandOpenGenerator = 0x103;
constexpr int32_t commandOpenI2CHost = 0x104;
constexpr int32_t commandServerInformation = 0x105;
constexpr int32_t commandAttachSession = 0x106;
constexpr int32_t commandProtocolVersion = 0x109;
// The codes after commandProtocolVersion up to this one, 0x10A to 0x10D, get statusNotServed with
// or without a worker.
constexpr int32_t lastReservedCommand = 0x10D;

// Response statuses of the connection level.
constexpr uint16_t statusFailed = 1;
constexpr uint16_t statusNotServed = 3;
constexpr uint16_t statusDeviceGone = 5;

// Five bytes with no terminating zero, so sizeof is the exact payload size.
constexpr char identification[] = {'Z', 'O', 'L', 'M', 'A'};

using MessagePtr = std::unique_ptr<Message>;

MessagePtr response(const Message& request, uint32_t payloadSize = 0, const void* payload = nullptr)
{
    return MessagePtr(Message::createResponse(request.id(), request.command(), payloadSize, payload));
}

MessagePtr response(const Message& request, const DataPacker& payload)
{
    return response(request, payload.size(), payload.data());
}

MessagePtr statusResponse(const Message& request, uint16_t status, uint32_t payloadSize = 0,
                          const void* payload = nullptr)
{
    return MessagePtr(Message::createStatusResponse(request.id(), request.command(), status, payloadSize, payload));
}

// A worker that is not attached yet ends with destroy(), like any worker
// without a session.
struct DestroyWorker {
    void operator()(AbstractWorker* worker) const { worker->destroy(); }
};
using NewWorker = std::unique_ptr<AbstractWorker, DestroyWorker>;

template <typename T>
std::unique_ptr<T> deviceAs(std::unique_ptr<LibQorvan::Device> device)
{
    // The cast is checked before release(): on a wrong type the argument still owns the device and
    // frees it as the exception leaves.
    T* typed = dynamic_cast<T*>(device.get());
    if (!typed)
        throw std::logic_error("Opened device of another type");
    device.release();
    return std::unique_ptr<T>(typed);
}

} // namespace

ClientDispatcher::ClientDispatcher(ZOLMAClient& client)
    : m_client(client)
{
}

// A reply from dispatch is sent whatever the kind of message, but only a request must have one.
// For other kinds a null reply is accepted and an exception ends here without a response.
void ClientDispatcher::handleMessage(const Message& message)
{
    const bool isRequest = message.kind() == MessageKind::Request;
    try {
        MessagePtr reply = dispatch(message);
        if (reply)
            m_client.send(std::move(reply), ZOLMAClient::responseChannel);
        else if (isRequest)
            throw std::runtime_error("No response for request");
    } catch (const LibQorvan::Exception& e) {
        // A library failure is sent as the code mapped from its status, without text; the handler
        // below sends the exception's message instead.
        if (isRequest)
            m_client.send(statusResponse(message, statusToErrorCode(e.status())), ZOLMAClient::responseChannel);
    } catch (const std::exception& e) {
        // Also reached by the "No response for request" thrown above. The length leaves out the
        // terminating zero: "Unknown command" goes out as 15 bytes.
        if (isRequest)
            m_client.send(statusResponse(message, statusFailed, uint32_t(std::strlen(e.what())), e.what()),
                          ZOLMAClient::responseChannel);
    }
}

MessagePtr ClientDispatcher::dispatch(const Message& message)
{
    // Seen as signed, a code from 0x80000000 up is negative and refused, so the comparisons below
    // deal with 0 and up only.
    const int32_t command = int32_t(message.command());
    if (command < 0)
        throw std::runtime_error("Unknown command");
    if (command == commandNop)
        return response(message);
    if (command == commandIdentify)
        return response(message, sizeof identification, identification);
    if (command == commandProtocolVersion) {
        const uint8_t version = 0;
        return response(message, sizeof version, &version);
    }
    if (command > commandProtocolVersion && command <= lastReservedCommand)
        return statusResponse(message, statusNotServed);
    // Comes after the checks above so that the no-operation, identification and protocol version
    // are answered even while a worker is attached.
    if (AbstractWorker* worker = m_client.worker()) {
        if (command != commandCloseWorker)
            return worker->handleRequest(message);
        // Detached before the response is made, so a throw from here reaches the client as an
        // error and not as a successful close.
        m_client.detachWorker();
        return response(message);
    }
    return dispatchWithoutWorker(message);
}

// Runs only while no worker is attached. A close command (0x100) then finds nothing to close and
// takes the default case.
MessagePtr ClientDispatcher::dispatchWithoutWorker(const Message& message)
{
    switch (int32_t(message.command())) {
    case commandOpenDeviceList:
        return openDeviceList(message);
    case commandOpenOscilloscope:
    case commandOpenGenerator:
    case commandOpenI2CHost:
        return openInstrument(message);
    case commandServerInformation:
        return serverInformation(message);
    case commandAttachSession:
        return attachSession(message);
    default:
        return statusResponse(message, statusNotServed);
    }
}

MessagePtr ClientDispatcher::openDeviceList(const Message& message)
{
    // NewWorker holds the worker until release(), so a throw from attachClient still ends it with
    // destroy().
    NewWorker worker(new DeviceListWorker);
    worker->attachClient(&m_client);
    m_client.publishWorker(worker.release());
    logPrintf(LogLevelInfo, "Client #%u opened device list", m_client.number());
    return response(message);
}

MessagePtr ClientDispatcher::openInstrument(const Message& message)
{
    const OpenRequest request(message);
    const uint32_t serialNumber = listedSerialNumber(request.serialNumber);
    const int32_t command = int32_t(message.command());
    // 0x102 gives the oscilloscope and 0x103 the generator; whatever else arrives counts as an I2C
    // host. Another command routed here from dispatchWithoutWorker needs its own test in this
    // chain.
    const uint32_t deviceType = command == commandOpenOscilloscope ? QV_DEVICETYPE_OSCILLOSCOPE
                              : command == commandOpenGenerator    ? QV_DEVICETYPE_GENERATOR
                                                                   : QV_DEVICETYPE_I2CHOST;
    std::unique_ptr<LibQorvan::Device> device =
        openDevice(serialNumber, deviceType, request.authenticationMethods, request.key, request.keyLength);
    // Looked up before the worker is attached: an open either succeeds with
    // the worker attached or fails with none.
    const uint32_t listed = listedSerialNumber(serialNumber);
    const std::string name = listedDeviceName(listed);

    NewWorker worker;
    const char* format;
    switch (deviceType) {
    // Worker and log format are chosen together. Each format takes the client number, the name and
    // the serial number in this order, as the logPrintf below passes them.
    case QV_DEVICETYPE_OSCILLOSCOPE:
        // Only this worker takes the data rate limit, which is DBL_MAX until setDataRateLimit
        // changes it.
        worker.reset(new OscilloscopeWorker(deviceAs<LibQorvan::Oscilloscope>(std::move(device)), m_dataRateLimit));
        format = "Client #%u opened oscilloscope: %s (%u)";
        break;
    case QV_DEVICETYPE_GENERATOR:
        worker.reset(new GeneratorWorker(deviceAs<LibQorvan::Generator>(std::move(device))));
        format = "Client #%u opened generator: %s (%u)";
        break;
    // The last type is the default case, so that worker and format are set on every path.
    default:
        worker.reset(new I2CHostWorker(deviceAs<LibQorvan::I2CHost>(std::move(device))));
        format = "Client #%u opened I2C host: %s (%u)";
        break;
    }
    worker->attachClient(&m_client);
    m_client.publishWorker(worker.release());
    logPrintf(LogLevelInfo, format, m_client.number(), name.c_str(), listed);
    return response(message);
}

// Needs setConfiguration to have been called: m_config starts as null and is dereferenced here.
MessagePtr ClientDispatcher::serverInformation(const Message& message)
{
    return response(message, ServerInformation::pack(*m_config));
}

MessagePtr ClientDispatcher::attachSession(const Message& message)
{
    DataUnpacker in(message.payload(), message.payloadSize());
    const uint32_t id = in.getUInt32();
    // openSession is given the client, so there is no attachClient call here as there is in the
    // two open methods.
    AbstractWorker* worker = openLimitedSession(id);
    // Checked before the worker is published: an attach either succeeds with
    // the worker serving this client or fails with the session as it was.
    const auto* device = dynamic_cast<const DeviceWorker*>(worker);
    bool removed = false;
    try {
        // A worker that is not a DeviceWorker makes the cast null and counts as not removed.
        removed = device && device->isRemoved();
    } catch (...) {
        // No NewWorker guards this pointer and the client does not hold it yet, so it has to be
        // given up by hand before the exception goes on.
        m_client.closeOrDestroyWorker(worker);
        throw;
    }
    m_client.publishWorker(worker);
    logPrintf(LogLevelInfo, "Client #%u opened session #%08x", m_client.number(), id);
    if (removed) {
        // Logged before releaseSession, because the line still reads the worker's session id.
        logPrintf(LogLevelInfo, "Client #%u closing session #%08x: Device gone", m_client.number(), worker->sessionId());
        // The worker stays attached, without a session, until 0x100.
        worker->releaseSession();
        return statusResponse(message, statusDeviceGone);
    }
    DataPacker payload;
    // The reply names the worker's type, as the request carried only an id and did not say what
    // kind of session it belongs to.
    payload.putUInt32(uint32_t(worker->type()));
    return response(message, payload);
}

// A peer that keeps failing is refused before the id is looked up, so that
// session ids cannot be guessed at the speed of the connection. The token is
// taken first, so that parallel connections of one peer cannot share it.
AbstractWorker* ClientDispatcher::openLimitedSession(uint32_t id)
{
    // Stands outside the try block: a throw from here goes straight to handleMessage, with no id
    // looked up and no token to keep.
    AttachToken token = m_client.takeAttachToken();
    try {
        return openSession(id, &m_client);
    } catch (const UnknownSessionId&) {
        // Only a wrong id spends the token: a session that another
        // connection holds was not guessed.
        token.keep();
        throw;
    }
}
