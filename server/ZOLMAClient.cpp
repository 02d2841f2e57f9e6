#include "server/ZOLMAClient.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

#include "platform/Connection.h"
#include "platform/EventLoopPosix.h"
#include "platform/Log.h"
#include "server/ZOLMA.h"
#include "server/limits/PeerLimits.h"
#include "workers/AbstractWorker.h"
#include "workers/WorkerType.h"

namespace {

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
    , m_account(server->peerLimits(), connection->peerAddress())
    , m_connection(connection.release(), messageReceivedCallback, this, &m_account)
    , m_receiveTimer(server->peerLimits().figures().receiveTimeout)
    , m_dispatcher(*this)
{
    m_number = m_server->addClient(this);
    try {
        Connection& socket = *m_connection.connection();
        socket.setBlocking(false);
        m_loop = std::make_unique<EventLoopPosix>();
        m_loop->addSocket(&socket, FD_READ | FD_WRITE | FD_CLOSE, socketEventCallback, this);
        m_loop->addTimer(&m_keepAliveTimer, keepAliveTimerCallback, this);
        m_loop->addTimer(&m_receiveTimer, timeoutTimerCallback, this);
        m_account.setOwner(m_number, this);
    } catch (...) {
        m_server->removeClient(m_number);
        throw;
    }
}

ZOLMAClient::~ZOLMAClient()
{
    stop();
    m_account.close(); // before the socket closes (stop has closed it)
    // A connect that got no thread is told by its refusal line alone.
    if (m_announced)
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
    // The first thing its thread does, before it serves the peer.
    m_loop->post(announceCallback, this);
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

std::unique_ptr<Message> ZOLMAClient::reserveMessage(MessageKind kind, uint32_t id, uint32_t command,
                                                     uint32_t payloadSize, bool zeroed)
{
    return std::unique_ptr<Message>(Message::createReserved(m_account, kind, id, command, payloadSize, zeroed));
}

void ZOLMAClient::disconnect()
{
    // Nothing more is read: what a message held comes back now, not when
    // the client is deleted.
    m_connection.dropIncomplete();
    m_loop->removeSocket(m_connection.connection());
    // Nothing more runs on this thread: it ends now, side by side with every
    // other ended client's, so that the reaper's join finds it ended. Until
    // then the client still counts against its address.
    m_loop->requestStop();
    m_connected = false;
    // What it holds is freed when it is stopped: out of the budgets' choice.
    m_account.leave();
    m_server->clientGone();
}

// Closing a worker can take a while (an instrument's device is closed): on
// the client's own thread the ends of many clients at once (a peer's many
// connections that close together) go side by side, and none waits on the
// reaper's thread while its connection counts against its address and its
// session against the sessions.
// Not for the worker's own disconnect, which is called from within it.
void ZOLMAClient::end()
{
    releaseHeld();
    disconnect();
}

bool ZOLMAClient::watchingDeviceList() const
{
    return m_account.state() == ConnectionAccount::State::Open && m_worker
        && m_worker->type() == WorkerType::DeviceList;
}

bool ZOLMAClient::watchesDeviceList()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return watchingDeviceList();
}

// A write that fails is logged once: every later event would only say the
// same. (A peer that has gone makes no failure: see send.)
void ZOLMAClient::sendDeviceListEvent(const Message& event)
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (!watchingDeviceList())
        return;
    const uint64_t queued = queuedCost();
    if (queued + m_connection.pushCost(event.size(), responseChannel)
        > m_server->peerLimits().figures().deviceEventBacklog) {
        m_server->peerLimits().endForBacklog(m_account, queued);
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

// Nothing is thrown, so that the client's destructor stays sound.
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
        m_dispatcher.handleMessage(message);
    } else {
        try {
            m_dispatcher.handleMessage(message);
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

void ZOLMAClient::announceCallback(void* context, void*)
{
    auto* client = static_cast<ZOLMAClient*>(context);
    const Connection& socket = *client->m_connection.connection();
    logPrintf(LogLevelInfo, "Client #%u connected (%s:%u)", client->m_number, socket.peerAddressString().c_str(),
              unsigned(socket.peerPort()));
    client->m_announced = true;
}

void ZOLMAClient::accountEndedCallback(void* context, void*)
{
    static_cast<ZOLMAClient*>(context)->onAccountEnded();
}

bool ZOLMAClient::isOwnThread() const
{
    return m_loop && m_loop->isLoopThread();
}

// Under the accounts' lock: the account is closed before the loop goes, so
// the loop is there.
void ZOLMAClient::endSoon()
{
    m_loop->post(accountEndedCallback, this);
}

// Events come whether the peer reads them or not, and an account's end
// comes from whichever thread needed its room: each is only marked there, and
// the client's own loop ends it, so that no other thread waits for this
// client's socket or its worker.
void ZOLMAClient::onAccountEnded()
{
    if (!m_connected.load())
        return;
    shutdown(m_connection.connection()->handle(), SHUT_RDWR);
    end();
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
        send(std::unique_ptr<Message>(Message::createRequest(ClientDispatcher::commandNop)), responseChannel);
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

AbstractWorker* ZOLMAClient::worker() const
{
    return m_worker;
}

AttachToken ZOLMAClient::takeAttachToken()
{
    return m_server->peerLimits().takeAttachToken(m_account.peerAddress());
}

std::unique_ptr<SessionAllowance> ZOLMAClient::admitSession()
{
    return m_server->peerLimits().admitSession(m_account.peerAddress());
}
