#include "server/ZOLMA.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "instrument/LibraryStatus.h"
#include "instrument/libqorvan.h"
#include "platform/AbstractLog.h"
#include "platform/AbstractThread.h"
#include "platform/DataPacker.h"
#include "platform/IPv4Address.h"
#include "platform/Log.h"
#include "platform/Message.h"
#include "platform/TCP4Socket.h"
#include "platform/UDP4Socket.h"
#include "server/DeviceListQueries.h"
#include "server/ZOLMAClient.h"
#include "workers/AbstractWorker.h"
#include "workers/DeviceListWorker.h"
#include "workers/SessionRegistry.h"

const uint64_t g_serverVersion = (uint64_t{1} << 48) | (uint64_t{0} << 32) | (uint64_t{5} << 16) | uint64_t{3};
const std::string g_serverVersionExtra;

namespace {

constexpr uint32_t eventDeviceAdded = 0x205;
constexpr uint32_t eventDeviceRemoved = 0x206;
constexpr uint32_t eventDeviceCanOpenChanged = 0x208;

constexpr char discoveryQuery[] = {'Q', 'o', 'r', 'v', 'a', 'n', '#', '?'};
constexpr char discoveryReply[] = {'Q', 'o', 'r', 'v', 'a', 'n', '#', 'Z', 'O', 'L', 'M', 'A'};

// A client whose connection has ended waits only to be deleted: writing to
// it would fail.
bool isListening(const ZOLMAClient* client)
{
    return client && client->isConnected();
}

bool watchesDeviceList(ZOLMAClient* client)
{
    return isListening(client) && client->watchesDeviceList();
}

// The listeners that the configuration names, whose descriptors the
// connections leave room for.
size_t configuredListeners(const ZOLMAConfig& configuration)
{
    const auto lock = configuration.sharedLock();
    return configuration.data().interfaces.size();
}

void logException(const std::exception& e)
{
    logPrintf(LogLevelError, "%s", e.what());
}

// Workers that keep a session live on without a client, but not past the
// server: with their loops stopped, they close their instruments before the
// library ends, and nothing of them is left behind.
void destroyDetachedWorkers()
{
    std::vector<AbstractWorker*> detached;
    {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        detached = g_sessions;
    }
    for (AbstractWorker* worker : detached)
        worker->destroy();
}

} // namespace

ZOLMA::ZOLMA(ZOLMAConfig& configuration)
    : m_peerLimits(PeerLimits::serverFigures(configuredListeners(configuration)))
    , m_refusalTimer(std::chrono::duration<double>(m_peerLimits.tellInterval()).count())
    , m_config(&configuration)
    , m_combiner(configuration)
{
    // Before the server's loops start: a stack for each connection and each
    // detached session that the limits in force allow, and the server's own.
    const LimitFigures& figures = m_peerLimits.figures();
    AbstractThread::keepStacks(size_t{figures.connections} + figures.sessions + LimitFigures::serverThreads);
    LibInit();
    try {
        start();
    } catch (...) {
        m_loop.stop();
        LibExit();
        throw;
    }
}

void ZOLMA::start()
{
    const uint64_t version = LibGetVersion();
    const char* extra = LibGetVersionExtra();
    logPrintf(LogLevelInfo, "LibQorvan version: %u.%u.%u.%u%s", unsigned(version >> 48), unsigned(version >> 32) & 0xFFFF,
              unsigned(version >> 16) & 0xFFFF, unsigned(version) & 0xFFFF, extra ? extra : "");

    logPrintf(LogLevelInfo, "Searching for devices");
    LstUpdate();
    LibQorvan::checkLastStatus();
    removeUnservedDevices();
    m_combiner.combine();
    logFoundDevices();
    registerLibraryCallbacks();

    m_loop.addEvent(&m_clientGoneEvent, clientClosedCallback, this);
    m_loop.addEvent(&m_reaper.stoppedEvent(), clientsStoppedCallback, this);
    m_loop.addEvent(&m_combiner.event(), combineEventCallback, this);
    m_loop.addEvent(&m_deviceEvents.event(), deviceEventCallback, this);
    m_loop.addTimer(&m_refusalTimer, refusalTimerCallback, this);
    m_refusalTimer.start();
    // It accepts, and makes every client's objects, for all peers.
    m_loop.raisePriority();
    m_loop.setHeapReserve(loopHeapReserve);
    m_loop.start();
    // The listening sockets belong to the loop thread: it opens them.
    relisten();
}

void ZOLMA::removeUnservedDevices()
{
    // From the end, so that a removal leaves the indices still to come alone.
    for (uint32_t index = listedDeviceCount(); index-- > 0;) {
        const uint32_t serialNumber = listedSerialNumber(listedSerialNumberAt(index));
        if (!isSupportedDevice(listedProductId(serialNumber), serialNumber))
            LstRemoveDevice(listedSerialNumber(serialNumber));
    }
}

void ZOLMA::logFoundDevices()
{
    const uint32_t count = listedDeviceCount();
    for (uint32_t index = 0; index < count; ++index) {
        try {
            const uint32_t serialNumber = listedSerialNumber(listedSerialNumberAt(index));
            logPrintf(LogLevelInfo, "Device found: %s (%u)", listedDeviceName(serialNumber).c_str(), serialNumber);
        } catch (const std::exception&) {
            // An instrument that vanished meanwhile is simply not reported.
        }
    }
}

void ZOLMA::registerLibraryCallbacks()
{
    LstSetCallbackDeviceAdded(deviceAddedCallback, this);
    LibQorvan::checkLastStatus();
    LstSetCallbackDeviceRemoved(deviceRemovedCallback, this);
    LibQorvan::checkLastStatus();
    LstSetCallbackDeviceCanOpenChanged(deviceCanOpenChangedCallback, this);
    LibQorvan::checkLastStatus();
}

ZOLMA::~ZOLMA()
{
    m_loop.stop();
    m_loop.removeEvent(&m_clientGoneEvent);
    m_loop.removeEvent(&m_reaper.stoppedEvent());
    m_loop.removeEvent(&m_combiner.event());
    m_loop.removeEvent(&m_deviceEvents.event());
    m_loop.removeTimer(&m_refusalTimer);
    m_listeners.closeAll();
    // Each client stops its own thread and detaches or destroys its worker;
    // its destructor frees its entry. The ended ones are stopped already or
    // now by the reaper, whose thread ends before the detached workers stop.
    m_reaper.finish();
    m_reaper.takeStopped(); // deleted as they are taken
    // The disconnected first: what they hold is freed when they are stopped,
    // and a connected client's thread may be waiting for that memory.
    for (ZOLMAClient* client : m_clients.listed()) {
        if (client && !client->isConnected())
            delete client;
    }
    for (ZOLMAClient* client : m_clients.listed())
        delete client;
    stopDetachedWorkers();
    destroyDetachedWorkers();
    m_peerLimits.writeReport();
    LibExit();
}

void ZOLMA::relisten()
{
    postDeviceEvent({DeviceEvent::Relisten, 0, 0});
    // Counted once queued: a record that could not be queued is never waited
    // for, and one done before it is counted still counts.
    m_listenProgress.asked();
}

uint32_t ZOLMA::addClient(ZOLMAClient* client)
{
    return m_clients.add(client);
}

void ZOLMA::removeClient(uint32_t number)
{
    m_clients.remove(number);
}

void ZOLMA::postDeviceEvent(const DeviceEvent& event)
{
    m_deviceEvents.post(event);
}

bool ZOLMA::isSupportedDevice(uint32_t productId, uint32_t serialNumber)
{
    switch (productId) {
    case 2:
    case 18:
    case 22:
    case 25:
    case 31:
    case 32:
        return true;
    default:
        return serialNumber == 24584;
    }
}

// ---- Library callbacks ----

void ZOLMA::deviceAddedCallback(void* context, uint32_t, uint32_t serialNumber)
{
    try {
        static_cast<ZOLMA*>(context)->onDeviceAdded(serialNumber);
    } catch (const std::exception& e) {
        logException(e);
    }
}

void ZOLMA::deviceRemovedCallback(void* context, uint32_t, uint32_t serialNumber)
{
    try {
        static_cast<ZOLMA*>(context)->onDeviceRemoved(serialNumber);
    } catch (const std::exception& e) {
        logException(e);
    }
}

void ZOLMA::deviceCanOpenChangedCallback(void* context, uint32_t deviceTypes, uint32_t serialNumber)
{
    try {
        static_cast<ZOLMA*>(context)->onDeviceCanOpenChanged(serialNumber, deviceTypes);
    } catch (const std::exception& e) {
        logException(e);
    }
}

void ZOLMA::onDeviceAdded(uint32_t serialNumber)
{
    const uint32_t serial = listedSerialNumber(serialNumber);
    if (!isSupportedDevice(listedProductId(serial), serial)) {
        const uint32_t removed = listedSerialNumber(serial);
        m_deviceEvents.ignoreRemoval(removed);
        LstRemoveDevice(removed);
        return;
    }
    logPrintf(LogLevelInfo, "Device added: %s (%u)", listedDeviceName(serial).c_str(), serial);
    postDeviceEvent({DeviceEvent::Added, serialNumber, 0});
    // A combined instrument is never a member of a group.
    if (listedProductId(serial) != 2 && m_combiner.hasGroups())
        m_combiner.request();
}

void ZOLMA::onDeviceRemoved(uint32_t serialNumber)
{
    if (m_deviceEvents.takeIgnoredRemoval(serialNumber))
        return;
    logPrintf(LogLevelInfo, "Device removed: %u", serialNumber);
    postDeviceEvent({DeviceEvent::Removed, serialNumber, 0});
}

void ZOLMA::onDeviceCanOpenChanged(uint32_t serialNumber, uint32_t deviceTypes)
{
    postDeviceEvent({DeviceEvent::CanOpenChanged, serialNumber, deviceTypes});
}

// ---- Loop callbacks ----

void ZOLMA::clientClosedCallback(void* context, void*)
{
    static_cast<ZOLMA*>(context)->removeDisconnectedClients();
}

void ZOLMA::combineEventCallback(void* context, void*)
{
    try {
        static_cast<ZOLMA*>(context)->m_combiner.combine();
    } catch (const std::exception& e) {
        logException(e);
    }
}

void ZOLMA::deviceEventCallback(void* context, void*)
{
    static_cast<ZOLMA*>(context)->processDeviceEvents();
}

void ZOLMA::refusalTimerCallback(void* context, void*)
{
    auto* server = static_cast<ZOLMA*>(context);
    server->m_refusalTimer.start();
    server->m_peerLimits.tellDue();
}

void ZOLMA::clientsStoppedCallback(void* context, void*)
{
    static_cast<ZOLMA*>(context)->deleteStoppedClients();
}

// Joining an ended client's thread and closing its worker happen on the
// reaper's thread, so that accepting does not wait for them; meanwhile the
// client is out of the list and its number still taken.
void ZOLMA::removeDisconnectedClients()
{
    m_clientGoneEvent.reset();
    m_clients.forEachListed([this](ZOLMAClient* client) {
        if (client && !client->isConnected())
            m_reaper.reap(std::unique_ptr<ZOLMAClient>(m_clients.retire(client->number())));
    });
}

void ZOLMA::deleteStoppedClients()
{
    // Deleted as they are taken; each frees its number.
    m_reaper.takeStopped();
    // A client that went away may have freed the members of a group.
    m_combiner.request();
}



// One batch; the queue's event brings the loop back for the rest after what
// else waits has been served.
void ZOLMA::processDeviceEvents()
{
    for (const DeviceEvent& event : m_deviceEvents.take(recordsPerWakeUp())) {
        try {
            handleDeviceEvent(event);
        } catch (const std::exception& e) {
            logException(e);
        }
    }
}

size_t ZOLMA::recordsPerWakeUp() const
{
    size_t watchers = 0;
    m_clients.forEachListed([&](ZOLMAClient* client) { watchers += watchesDeviceList(client) ? 1 : 0; });
    return eventSendsPerWakeUp / std::max<size_t>(watchers, 1);
}

void ZOLMA::handleDeviceEvent(const DeviceEvent& event)
{
    switch (event.kind) {
    case DeviceEvent::Added: {
        m_combiner.listChanged();
        const uint32_t serialNumber = listedSerialNumber(event.serialNumber);
        sendDeviceListEvent(eventDeviceAdded,
                            [&](DataPacker& payload) { DeviceListWorker::packDevice(payload, serialNumber); });
        break;
    }
    case DeviceEvent::Removed:
        m_combiner.listChanged();
        sendDeviceListEvent(eventDeviceRemoved, [&](DataPacker& payload) { payload.putUInt32(event.serialNumber); });
        break;
    case DeviceEvent::CanOpenChanged: {
        const uint32_t serialNumber = listedSerialNumber(event.serialNumber);
        const bool canOpen = LstDevCanOpen(QV_IDKIND_SERIAL, serialNumber, event.deviceTypes);
        LibQorvan::checkLastStatus();
        sendDeviceListEvent(eventDeviceCanOpenChanged, [&](DataPacker& payload) {
            payload.putUInt32(event.serialNumber);
            payload.putUInt32(event.deviceTypes);
            payload.putUInt8(canOpen ? 1 : 0);
        });
        break;
    }
    case DeviceEvent::Relisten:
        listenAndReport();
        break;
    default:
        break;
    }
}

void ZOLMA::sendDeviceListEvent(uint32_t command, const std::function<void(DataPacker&)>& pack)
{
    // Made for the first client that watches; a failed write is the
    // client's to log (once per connection).
    std::unique_ptr<Message> event;
    m_clients.forEachListed([&](ZOLMAClient* client) {
        if (!isListening(client))
            return;
        if (!event) {
            if (!client->watchesDeviceList())
                return;
            DataPacker payload;
            pack(payload);
            event.reset(Message::createEvent(command, payload.size(), payload.data()));
        }
        client->sendDeviceListEvent(*event);
    });
}

// ---- Listeners, discovery and access rules ----

void ZOLMA::listenAll()
{
    std::vector<ListenAddress> addresses;
    {
        const auto lock = m_config->sharedLock();
        const ZOLMAConfig::ConfigData& data = m_config->data();
        if (data.interfaces.empty())
            addresses.push_back({0, data.global.port, data.global.discovery});
        // In ascending order of address; a name that gives no address is
        // passed over.
        for (const auto& [key, settings] : data.interfaces) {
            uint32_t address = 0;
            if (parseIPv4Address(settings.name.c_str(), &address)
                || resolveIPv4Address(settings.name.c_str(), &address))
                addresses.push_back({address, settings.port, settings.discovery});
        }
    }
    m_listeners.listen(addresses);
}

// The run loop waits for the outcome; a failure leaves the server running.
void ZOLMA::listenAndReport()
{
    std::string failure;
    try {
        listenAll();
    } catch (const std::exception& e) {
        logException(e);
        failure = e.what();
    }
    placeDeviceEventLast();
    m_listenProgress.done(failure);
}

// The loop serves the first ready source in its list, and the device queue's
// event stays set while records remain: behind the listening sockets, which
// come anew with each relisten, it lets every other source in between two
// batches instead of starving them.
void ZOLMA::placeDeviceEventLast()
{
    m_loop.removeEvent(&m_deviceEvents.event());
    m_loop.addEvent(&m_deviceEvents.event(), deviceEventCallback, this);
}

bool ZOLMA::isAccessAllowed(uint32_t address, const ZOLMAConfig::InterfaceSettings& settings, bool log)
{
    const auto matches = [address](const ZOLMAConfig::AccessRule& rule) {
        return (address & rule.mask) == (rule.network & rule.mask);
    };
    const auto decide = [&](const std::list<ZOLMAConfig::AccessRule>& rules, bool allow) -> const ZOLMAConfig::AccessRule* {
        const auto rule = std::find_if(rules.begin(), rules.end(), matches);
        if (rule == rules.end())
            return nullptr;
        if (log && g_log && g_logLevel >= LogLevelInfo) {
            const std::string line = "Client " + ipv4AddressToString(address)
                                   + (allow ? " accepted by rule: " : " rejected by rule: ") + rule->text;
            logPrintf(LogLevelInfo, "%s", line.c_str());
        }
        return &*rule;
    };
    if (decide(settings.allow, true))
        return true;
    return decide(settings.deny, false) == nullptr;
}

void ZOLMA::listenSocketCallback(void* context, Connection* socket, short)
{
    static_cast<ZOLMA*>(context)->onAccept(socket);
}

void ZOLMA::discoverySocketCallback(void* context, Connection* socket, short networkEvents)
{
    static_cast<ZOLMA*>(context)->onDiscoveryQuery(socket, networkEvents);
}

void ZOLMA::onAccept(Connection* socket)
{
    auto* listener = dynamic_cast<TCPSocket*>(socket);
    if (!listener)
        return;
    std::unique_ptr<Connection> connection(listener->accept());
    if (!connection) {
        onAcceptFailed(*listener, errno);
        return;
    }
    // The address of a connection reset while it waited in the queue cannot
    // be read any more: it reads as 0, which no peer has.
    const uint32_t peer = connection->peerAddress();
    if (peer == 0) {
        m_peerLimits.connectionReset();
        return;
    }
    try {
        const auto lock = m_config->sharedLock();
        const ZOLMAConfig::InterfaceSettings& settings = m_config->interfaceSettings(connection->localAddress());
        if (!isAccessAllowed(peer, settings, true))
            return; // the connection closes unanswered
        std::optional<AddressSlot> admission = m_peerLimits.admitConnection(peer);
        if (!admission)
            return; // beyond a cap: closed unanswered as well
        auto client = std::make_unique<ZOLMAClient>(this, std::move(connection), std::move(*admission));
        client->setDataRateLimit(settings.dataRateMax);
        client->setConfiguration(m_config);
        client->start();
        // The table holds it from here; removeDisconnectedClients deletes it.
        client.release();
    } catch (const std::exception&) {
        // Wanting a thread or descriptors ("CreateThread() failed (11)"),
        // as every further connect would: told as refusals, not a line each.
        m_peerLimits.refuseUnserved(peer);
    }
}

void ZOLMA::onAcceptFailed(Connection& listener, int error)
{
    switch (error) {
    case EAGAIN:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
        // Nothing waits any more, or the peer gave up: not a failure.
        return;
    case EMFILE:
    case ENFILE:
        if (const std::optional<uint32_t> peer = m_spareDescriptor.turnAway(listener.handle()))
            m_peerLimits.refuseUnserved(*peer);
        return;
    default:
        logPrintf(LogLevelError, "Accept failed: %s", std::strerror(error));
        return;
    }
}

void ZOLMA::onDiscoveryQuery(Connection* socket, short networkEvents)
{
    auto* discovery = dynamic_cast<UDP4Socket*>(socket);
    if (!(networkEvents & FD_READ) || !discovery)
        return;
    char datagram[maxDiscoveryDatagram];
    uint32_t sender = 0;
    uint16_t senderPort = 0;
    const int64_t length = discovery->receiveFrom(datagram, sizeof datagram, &sender, &senderPort);
    if (length < 0)
        return;
    bool answer = false;
    {
        const auto lock = m_config->sharedLock();
        answer = answersDiscovery(m_config->interfaceSettings(discovery->localAddress()), sender, datagram,
                                  size_t(length));
    }
    // Counted only once the rules admit the query: a refused sender is not
    // heard of at all.
    if (answer && m_peerLimits.answerDiscovery(sender))
        discovery->sendTo(discoveryReply, sizeof discoveryReply, sender, senderPort);
}

bool ZOLMA::answersDiscovery(const ZOLMAConfig::InterfaceSettings& settings, uint32_t sender, const void* datagram,
                             size_t length)
{
    return settings.discovery && isAccessAllowed(sender, settings, false) && length == sizeof discoveryQuery
        && std::memcmp(datagram, discoveryQuery, sizeof discoveryQuery) == 0;
}
