#include "server/ZOLMAClient.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

#include "instrument/Exception.h"
#include "instrument/Generator.h"
#include "instrument/I2CHost.h"
#include "instrument/LibraryStatus.h"
#include "instrument/OpenDevice.h"
#include "instrument/Oscilloscope.h"
#include "instrument/libqorvan.h"
#include "platform/Connection.h"
#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"
#include "platform/EventLoopPosix.h"
#include "platform/Log.h"
#include "server/DeviceListQueries.h"
#include "server/OpenRequest.h"
#include "server/PeerLimits.h"
#include "server/ServerInformation.h"
#include "server/ZOLMA.h"
#include "server/ZOLMAConfig.h"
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
constexpr int32_t commandNop = 0x000;
constexpr int32_t commandIdentify = 0x001;
constexpr int32_t commandCloseWorker = 0x100;
constexpr int32_t commandOpenDeviceList = 0x101;
constexpr int32_t commandOpenOscilloscope = 0x102;
constexpr int32_t commandOpenGenerator = 0x103;
constexpr int32_t commandOpenI2CHost = 0x104;
constexpr int32_t commandServerInformation = 0x105;
constexpr int32_t commandAttachSession = 0x106;
constexpr int32_t commandProtocolVersion = 0x109;
constexpr int32_t lastReservedCommand = 0x10D;

// Response statuses of the connection level.
constexpr uint16_t statusFailed = 1;
constexpr uint16_t statusNotServed = 3;
constexpr uint16_t statusDeviceGone = 5;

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
    T* typed = dynamic_cast<T*>(device.get());
    if (!typed)
        throw std::logic_error("Opened device of another type");
    device.release();
    return std::unique_ptr<T>(typed);
}

// A read of the monotonic clock (through the vDSO: no system call), the
// clock the timers run on.
int64_t monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ZOLMAClient::ZOLMAClient(ZOLMA* server, std::unique_ptr<Connection> connection, AddressSlot admission)
    : m_server(server)
    , m_admission(std::move(admission))
    , m_account(server->peerLimits(), connection->peerAddress(), connection->handle())
    , m_connection(connection.release(), messageReceivedCallback, this, &m_account)
    , m_receiveTimer(server->peerLimits().figures().receiveTimeout)
{
    m_number = m_server->addClient(this);
    m_account.setClientNumber(m_number);
    try {
        Connection& socket = *m_connection.connection();
        socket.setBlocking(false);
        m_loop = std::make_unique<EventLoopPosix>();
        // The server's loop, which starts it, runs above normal.
        m_loop->setPriority(AbstractEventLoop::Priority::Normal);
        m_loop->addSocket(&socket, FD_READ | FD_WRITE | FD_CLOSE, socketEventCallback, this);
        m_loop->addTimer(&m_keepAliveTimer, keepAliveTimerCallback, this);
        m_loop->addTimer(&m_receiveTimer, timeoutTimerCallback, this);
        logPrintf(LogLevelInfo, "Client #%u connected (%s:%u)", m_number, socket.peerAddressString().c_str(),
                  unsigned(socket.peerPort()));
    } catch (...) {
        m_server->removeClient(m_number);
        throw;
    }
}

ZOLMAClient::~ZOLMAClient()
{
    stop();
    m_account.close(); // before the socket closes (stop has closed it)
    logPrintf(LogLevelInfo, "Client #%u disconnected", m_number);
    m_server->removeClient(m_number);
}

void ZOLMAClient::stop()
{
    if (!m_loop)
        return;
    m_keepAliveTimer.stop();
    m_receiveTimer.stop();
    // From here on nothing of the client or its worker runs on its thread.
    m_loop->stop();
    // A client with full queues holds a million replies or more: they are
    // freed here, on the stopping thread, not where the client is deleted
    // (the server's loop, which accepts meanwhile).
    releaseHeld();
    m_loop->removeSocket(m_connection.connection());
    m_loop->removeTimer(&m_keepAliveTimer);
    m_loop->removeTimer(&m_receiveTimer);
    m_loop.reset();
}

// Closes the worker, then frees what the connection holds and gives its
// budget back: no worker sends any more, and the server's thread hands
// events only to a client with a worker, so nothing is queued after this.
// The budgets' lock is shared with every connection's growth: it is waited
// for here, not on the server's loop where the client is deleted.
void ZOLMAClient::releaseHeld()
{
    if (AbstractWorker* worker = takeWorker())
        closeOrDestroyWorker(worker);
    m_connection.discardAll();
    m_account.close();
}

void ZOLMAClient::requestStop()
{
    if (m_loop)
        m_loop->requestStop();
}

void ZOLMAClient::start()
{
    const int64_t now = monotonicNanoseconds();
    m_lastSend = now;
    m_lastReceive = now;
    m_loop->start();
    m_keepAliveTimer.start();
    m_receiveTimer.start();
}

AbstractEventLoop* ZOLMAClient::eventLoop() const
{
    return m_loop.get();
}

void ZOLMAClient::send(std::unique_ptr<Message> message, uint32_t channel)
{
    m_lastSend.store(monotonicNanoseconds(), std::memory_order_relaxed);
    m_connection.enqueue(message.release(), channel);
    // The FD_WRITE that is awaited takes this message along.
    if (m_outputWaiting.load())
        return;
    try {
        flush();
    } catch (const std::exception&) {
        // A peer that has gone is the connection's ordinary end, which the
        // loop reports next (FD_CLOSE): no sender needs to hear of it.
        if (!m_connection.connection()->peerHasClosed())
            throw;
    }
}

void ZOLMAClient::flush()
{
    // The rest goes out at the next FD_WRITE.
    if (!m_connection.flush()) {
        m_outputWaiting.store(true);
        m_loop->requestWriteEvent(m_connection.connection());
    }
}

void ZOLMAClient::clearQueue(uint32_t channel)
{
    m_connection.clearQueue(channel);
}

uint64_t ZOLMAClient::queueSize(uint32_t channel) const
{
    return m_connection.queueSize(channel);
}

bool ZOLMAClient::hasRoomFor(uint64_t payloadBytes) const
{
    return m_account.hasRoomFor(Qorvan::ZAMP::MessageQueue::costOf(sizeof(MessageHeader) + payloadBytes));
}

void ZOLMAClient::disconnect()
{
    // Nothing more is read: what a message held comes back now, not when
    // the client is deleted.
    m_connection.dropIncomplete();
    m_loop->removeSocket(m_connection.connection());
    // Nothing more runs on this thread: it ends now, side by side with every
    // other ended client's, and the reaper's join later finds it ended
    // instead of waiting for it in turn. Until then the client still counts
    // against its address.
    m_loop->requestStop();
    m_connected = false;
    m_server->clientGone();
}

// Closing a worker can take a while (an instrument's device is closed):
// done here, on the client's own thread, the ends of many clients at once
// (a peer's many connections that close together) go side by side, instead
// of each waiting in turn on the reaper's thread while its connection still
// counts against its address and its session against the sessions.
// Not for the worker's own disconnect, which is called from within it.
void ZOLMAClient::end()
{
    releaseHeld();
    disconnect();
}

bool ZOLMAClient::watchesDeviceList()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return !m_endedForEvents && m_worker && m_worker->type() == WorkerType::DeviceList;
}

// A write that fails is logged once: every later event would only say the
// same. (A peer that has gone makes no failure: see send.)
void ZOLMAClient::sendDeviceListEvent(const Message& event)
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_endedForEvents || !m_worker || m_worker->type() != WorkerType::DeviceList)
        return;
    const uint64_t queued = queuedCost();
    if (queued + Qorvan::ZAMP::MessageQueue::costOf(event) > m_server->peerLimits().figures().deviceEventBacklog) {
        endForUnreadEvents(queued);
        return;
    }
    try {
        m_worker->sendToClient(std::make_unique<Message>(event), responseChannel);
    } catch (const std::exception& e) {
        if (!std::exchange(m_eventSendFailed, true))
            logPrintf(LogLevelError, "%s", e.what());
    }
}

uint64_t ZOLMAClient::queuedCost() const
{
    uint64_t cost = 0;
    for (uint32_t channel = 0; channel < Qorvan::ZAMP::MessageConnectionIOHandler::channelCount; ++channel)
        cost += m_connection.queuedCost(channel);
    return cost;
}

// Events come whether the peer reads them or not: holding them back would
// hold the server's loop, and dropping some would leave the peer a wrong
// list. The client's own loop sees the shut-down socket and disconnects it;
// the server's thread never does.
void ZOLMAClient::endForUnreadEvents(uint64_t queued)
{
    m_endedForEvents = true;
    const Connection& socket = *m_connection.connection();
    logPrintf(LogLevelWarning, "Client #%u (%s) ended: %llu bytes of device-list events not read", m_number,
              socket.peerAddressString().c_str(), static_cast<unsigned long long>(queued));
    shutdown(socket.handle(), SHUT_RDWR);
}

void ZOLMAClient::publishWorker(AbstractWorker* worker)
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_worker = worker;
}

AbstractWorker* ZOLMAClient::takeWorker()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return std::exchange(m_worker, nullptr);
}

void ZOLMAClient::detachWorker()
{
    AbstractWorker* worker = takeWorker();
    if (!worker)
        return;
    try {
        closeWorker(worker);
    } catch (...) {
        // Not detached: the worker serves this client on as before.
        publishWorker(worker);
        throw;
    }
}

void ZOLMAClient::closeWorker(AbstractWorker* worker)
{
    const uint32_t sessionId = worker->sessionId();
    if (sessionId == 0) {
        worker->destroy();
        return;
    }
    worker->detachClient();
    logPrintf(LogLevelInfo, "Client #%u detached session #%08x", m_number, sessionId);
}

// A worker whose session cannot go on without this client (no descriptor or
// thread for a loop of its own) ends here: its session goes with it and its
// instrument is closed. Nothing is thrown, so that the client's destructor
// stays sound.
void ZOLMAClient::closeOrDestroyWorker(AbstractWorker* worker) noexcept
{
    const uint32_t sessionId = worker->sessionId();
    try {
        closeWorker(worker);
        return;
    } catch (const std::exception& e) {
        logPrintf(LogLevelError, "Client #%u: session #%08x closed: %s", m_number, sessionId, e.what());
    }
    worker->destroy();
}

// ---- Loop callbacks ----

void ZOLMAClient::messageReceivedCallback(void* context, Message* message)
{
    static_cast<ZOLMAClient*>(context)->onMessage(*message);
}

void ZOLMAClient::onMessage(const Message& message)
{
    if (!m_closing) {
        handleMessage(message);
    } else {
        try {
            handleMessage(message);
        } catch (const std::exception&) {
            // The peer has gone and cannot be told; the messages it sent
            // after this one are served all the same.
        }
    }
    // One read may have taken many requests: the next waits if this reply
    // was one too many.
    holdBackInput();
}

void ZOLMAClient::socketEventCallback(void* context, Connection*, short networkEvents)
{
    static_cast<ZOLMAClient*>(context)->onSocketEvent(networkEvents);
}

void ZOLMAClient::keepAliveTimerCallback(void* context, void*)
{
    static_cast<ZOLMAClient*>(context)->onKeepAliveTimer();
}

void ZOLMAClient::timeoutTimerCallback(void* context, void*)
{
    static_cast<ZOLMAClient*>(context)->onTimeoutTimer();
}

void ZOLMAClient::onSocketEvent(int networkEvents)
{
    try {
        // The peer has gone: what it sent is served all the same, also the
        // message this read completes.
        if (networkEvents & FD_CLOSE)
            m_closing = true;
        if (networkEvents & FD_READ) {
            const bool betweenMessages = !m_connection.isMessageIncomplete();
            // Each message served holds input back as its reply asks.
            m_connection.onReadable();
            noteProgress(betweenMessages);
        }
        if (networkEvents & FD_WRITE) {
            // While requests are held back, a peer that takes its replies is
            // there all the same.
            if (m_connection.isInputHeld())
                m_lastReceive = monotonicNanoseconds();
            // Cleared before the flush: a message queued from now on is
            // either written by it or flushed by its sender.
            m_outputWaiting.store(false);
            flush();
            holdBackInput();
            if (!m_connection.isInputHeld())
                m_connection.serveStaged();
        }
        if (networkEvents & FD_CLOSE) {
            m_lastReceive = monotonicNanoseconds();
            readRemaining();
            end();
        }
    } catch (const std::exception&) {
        // A failed read or write, the peer's close, a framing error or an
        // exception out of the dispatcher all end the connection.
        end();
    }
}

// A peer that sends a byte now and then within a message would otherwise keep
// what the message holds for ever: within a message, the receive time-out
// starts again only when enough has come since it last did, or the message
// is complete.
void ZOLMAClient::noteProgress(bool betweenMessages)
{
    const uint64_t received = m_connection.receivedBytes();
    if (betweenMessages || !m_connection.isMessageIncomplete()
        || received - m_receivedAtLastProgress >= LimitFigures::receiveProgress) {
        m_lastReceive = monotonicNanoseconds();
        m_receivedAtLastProgress = received;
    }
}

// Replies that the peer does not take pile up on channels 0 and 1 (the
// stream has a bound of its own). Beyond the limit, at their cost, no further
// request is read until they have gone out: a peer that never reads makes the
// server hold one reply more than the limit, not one per request. The
// FD_WRITE that the blocked flush asked for lets the requests in again.
void ZOLMAClient::holdBackInput()
{
    const bool held = m_connection.queuedCost(0) + m_connection.queuedCost(responseChannel) > replyBacklogLimit;
    if (held == m_connection.isInputHeld())
        return;
    m_connection.holdInput(held);
    m_loop->pauseReading(m_connection.connection(), held);
}

namespace {

// The bytes received and not read yet; 0 when that cannot be told.
int unreadBytes(int socket)
{
    int unread = 0;
    return ioctl(socket, FIONREAD, &unread) == 0 ? unread : 0;
}

} // namespace

void ZOLMAClient::readRemaining()
{
    // The close may come together with the peer's last messages: they are
    // served before the connection ends. A read that takes nothing ends it,
    // and so do replies piled up beyond the limit.
    const int socket = m_connection.connection()->handle();
    for (int unread = unreadBytes(socket); unread > 0 && !m_connection.isInputHeld();) {
        m_connection.onReadable();
        const int left = unreadBytes(socket);
        if (left >= unread)
            break;
        unread = left;
    }
}

// The timers are armed once and not with every message: at each expiry the
// interval counts from the last send or receive, and a timer that expires
// early for that waits out the rest.
bool ZOLMAClient::waitOutRest(Timer& timer, int64_t last, double interval)
{
    const double passed = double(monotonicNanoseconds() - last) / 1e9;
    if (passed < interval) {
        timer.startIn(interval - passed);
        return true;
    }
    timer.start();
    return false;
}

void ZOLMAClient::onKeepAliveTimer()
{
    if (waitOutRest(m_keepAliveTimer, m_lastSend.load(std::memory_order_relaxed), keepAliveInterval))
        return;
    try {
        send(MessagePtr(Message::createRequest(commandNop)), responseChannel);
    } catch (const std::exception& e) {
        logPrintf(LogLevelError, "%s", e.what());
    }
}

void ZOLMAClient::onTimeoutTimer()
{
    if (waitOutRest(m_receiveTimer, m_lastReceive, m_receiveTimer.interval() / 1000.0))
        return;
    end();
}

// ---- Dispatcher ----

void ZOLMAClient::handleMessage(const Message& message)
{
    const bool isRequest = message.kind() == MessageKind::Request;
    try {
        MessagePtr reply = dispatch(message);
        if (reply)
            send(std::move(reply), responseChannel);
        else if (isRequest)
            throw std::runtime_error("No response for request");
    } catch (const LibQorvan::Exception& e) {
        if (isRequest)
            send(statusResponse(message, statusToErrorCode(e.status())), responseChannel);
    } catch (const std::exception& e) {
        if (isRequest)
            send(statusResponse(message, statusFailed, uint32_t(std::strlen(e.what())), e.what()), responseChannel);
    }
}

MessagePtr ZOLMAClient::dispatch(const Message& message)
{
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
    // Only this thread changes the pointer: no lock is needed to read it.
    if (AbstractWorker* worker = m_worker) {
        if (command != commandCloseWorker)
            return worker->handleRequest(message);
        detachWorker();
        return response(message);
    }
    return dispatchWithoutWorker(message);
}

MessagePtr ZOLMAClient::dispatchWithoutWorker(const Message& message)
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

MessagePtr ZOLMAClient::openDeviceList(const Message& message)
{
    NewWorker worker(new DeviceListWorker);
    worker->attachClient(this);
    publishWorker(worker.release());
    logPrintf(LogLevelInfo, "Client #%u opened device list", m_number);
    return response(message);
}

MessagePtr ZOLMAClient::openInstrument(const Message& message)
{
    const OpenRequest request(message);
    const uint32_t serialNumber = listedSerialNumber(request.serialNumber);
    const int32_t command = int32_t(message.command());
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
    case QV_DEVICETYPE_OSCILLOSCOPE:
        worker.reset(new OscilloscopeWorker(deviceAs<LibQorvan::Oscilloscope>(std::move(device)), m_dataRateLimit));
        format = "Client #%u opened oscilloscope: %s (%u)";
        break;
    case QV_DEVICETYPE_GENERATOR:
        worker.reset(new GeneratorWorker(deviceAs<LibQorvan::Generator>(std::move(device))));
        format = "Client #%u opened generator: %s (%u)";
        break;
    default:
        worker.reset(new I2CHostWorker(deviceAs<LibQorvan::I2CHost>(std::move(device))));
        format = "Client #%u opened I2C host: %s (%u)";
        break;
    }
    worker->attachClient(this);
    publishWorker(worker.release());
    logPrintf(LogLevelInfo, format, m_number, name.c_str(), listed);
    return response(message);
}

MessagePtr ZOLMAClient::serverInformation(const Message& message)
{
    return response(message, ServerInformation::pack(*m_config));
}

MessagePtr ZOLMAClient::attachSession(const Message& message)
{
    DataUnpacker in(message.payload(), message.payloadSize());
    const uint32_t id = in.getUInt32();
    AbstractWorker* worker = openLimitedSession(id);
    // Checked before the worker is published: an attach either succeeds with
    // the worker serving this client or fails with the session as it was.
    const auto* device = dynamic_cast<const DeviceWorker*>(worker);
    bool removed = false;
    try {
        removed = device && device->isRemoved();
    } catch (...) {
        closeOrDestroyWorker(worker);
        throw;
    }
    publishWorker(worker);
    logPrintf(LogLevelInfo, "Client #%u opened session #%08x", m_number, id);
    if (removed) {
        logPrintf(LogLevelInfo, "Client #%u closing session #%08x: Device gone", m_number, worker->sessionId());
        // The worker stays attached, without a session, until 0x100.
        worker->releaseSession();
        return statusResponse(message, statusDeviceGone);
    }
    DataPacker payload;
    payload.putUInt32(uint32_t(worker->type()));
    return response(message, payload);
}

// A peer that keeps failing is refused before the id is looked up, so that
// session ids cannot be guessed at the speed of the connection. The token is
// taken first, so that parallel connections of one peer cannot share it.
AbstractWorker* ZOLMAClient::openLimitedSession(uint32_t id)
{
    AttachToken token = m_server->peerLimits().takeAttachToken(m_account.peerAddress());
    try {
        return openSession(id, this);
    } catch (const UnknownSessionId&) {
        // Only a wrong id spends the token: a session that another
        // connection holds was not guessed.
        token.keep();
        throw;
    }
}

std::unique_ptr<SessionAllowance> ZOLMAClient::admitSession()
{
    return m_server->peerLimits().admitSession(m_account.peerAddress());
}
