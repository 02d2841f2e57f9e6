#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Timer.h"
#include "platform/EventLoopPosix.h"
#include "server/ClientReaper.h"
#include "server/ClientTable.h"
#include "server/DeviceCombiner.h"
#include "server/DeviceEvent.h"
#include "server/DeviceEventQueue.h"
#include "server/ListenProgress.h"
#include "server/ListenerSet.h"
#include "server/limits/PeerLimits.h"
#include "server/limits/SpareDescriptor.h"
#include "server/ZOLMAConfig.h"

class Connection;
class DataPacker;
class ZOLMAClient;

// The server's version, four 16-bit parts from the most significant: major,
// minor, release, build; and the text that follows it (empty).
extern const uint64_t g_serverVersion;
extern const std::string g_serverVersionExtra;

// The server: starts and ends the instrument library, keeps the library's
// device list to the instruments it serves, combines the configured groups
// of oscilloscopes, passes device-list changes on to the clients that watch
// the list, and owns the listening and discovery sockets and the clients.
// Its socket, client and device-event work runs on a loop thread of its own.
//
// Threads: the run loop constructs and destroys it and calls relisten; the
// library's callbacks run on the library's threads and touch only the device
// queue (under its own lock), the combine event and the configuration
// (under its shared lock); everything else runs on the server's loop thread.
// No library call is made while the configuration's shared lock is held: the
// library's callbacks take it on the library's threads, and a reload waiting
// for the exclusive lock would block them all.
class ZOLMA {
public:
    static constexpr size_t maxDiscoveryDatagram = 1500;
    // Device-list events handed to clients in one wake-up of the loop, at
    // least one record's worth: with thousands of watchers one record is a
    // few milliseconds of copies and writes, and accepting, ended clients,
    // relistens and the stop wait no longer than that between two batches.
    static constexpr size_t eventSendsPerWakeUp = 4096;
    // What the loop's heap is made to reach at its start: the objects of a
    // few thousand clients, made on the loop, beside what the other threads
    // that share its arena take (a C library's thread heap is at most 64 MiB).
    static constexpr size_t loopHeapReserve = 56 * 1024 * 1024;

    // Starts the library, removes the unserved instruments, combines, logs
    // the instruments found, registers the library's callbacks and starts
    // the loop thread, which then opens the listening sockets. Throws the
    // library's exceptions; the library is ended again then.
    explicit ZOLMA(ZOLMAConfig& configuration);
    // Stops the loop, the sockets and the clients, stops and destroys the
    // workers that kept a session, then ends the library.
    ~ZOLMA();
    ZOLMA(const ZOLMA&) = delete;
    ZOLMA& operator=(const ZOLMA&) = delete;

    // Asks the loop thread to re-create the listening sockets from the
    // configuration in force; any thread.
    void relisten();
    // Waits until the loop thread has done every relisten asked for so far,
    // the constructor's among them: the listening sockets it opened accept.
    // The last one's failure (logged already), empty when it opened every
    // listener. Any thread but the loop thread.
    std::string waitForListeners() { return m_listenProgress.wait(); }
    // The lowest free client number for a new client; its destructor gives
    // it back. Server's loop thread.
    uint32_t addClient(ZOLMAClient* client);
    void removeClient(uint32_t number);
    // Signalled by a client that has disconnected; the loop thread has it
    // stopped by the reaper, then deletes it.
    void clientGone() { m_clientGoneEvent.set(); }
    // Queues a record for the loop thread; any thread.
    void postDeviceEvent(const DeviceEvent& event);
    // What peers may make the server hold; shared by the clients' threads.
    PeerLimits& peerLimits() { return m_peerLimits; }

    // Whether the server serves an instrument: product id 2 (a combined
    // instrument), 18, 22, 25, 31 or 32, or serial number 24584 whatever its
    // product.
    static bool isSupportedDevice(uint32_t productId, uint32_t serialNumber);
    // Whether a peer may connect or be answered under these settings: the
    // first matching allow rule accepts, else the first matching deny rule
    // refuses, else the peer is accepted. With log, a rule's decision is
    // logged at level info. Call with the configuration's shared lock held.
    static bool isAccessAllowed(uint32_t address, const ZOLMAConfig::InterfaceSettings& settings, bool log);
    // Whether a datagram from sender on a discovery socket with these settings
    // gets the reply: discovery is on, the rules admit the sender, and the
    // datagram is exactly the query. Call with the configuration's shared
    // lock held.
    static bool answersDiscovery(const ZOLMAConfig::InterfaceSettings& settings, uint32_t sender,
                                 const void* datagram, size_t length);

private:
    void start();
    void removeUnservedDevices();
    void logFoundDevices();
    void registerLibraryCallbacks();

    // Library callbacks, on the library's threads.
    static void deviceAddedCallback(void* context, uint32_t deviceTypes, uint32_t serialNumber);
    static void deviceRemovedCallback(void* context, uint32_t deviceTypes, uint32_t serialNumber);
    static void deviceCanOpenChangedCallback(void* context, uint32_t deviceTypes, uint32_t serialNumber);
    void onDeviceAdded(uint32_t serialNumber);
    void onDeviceRemoved(uint32_t serialNumber);
    void onDeviceCanOpenChanged(uint32_t serialNumber, uint32_t deviceTypes);

    // Loop callbacks.
    static void clientClosedCallback(void* context, void* event);
    static void clientsStoppedCallback(void* context, void* event);
    static void combineEventCallback(void* context, void* event);
    static void deviceEventCallback(void* context, void* event);
    static void refusalTimerCallback(void* context, void* timer);
    static void listenSocketCallback(void* context, Connection* socket, short networkEvents);
    static void discoverySocketCallback(void* context, Connection* socket, short networkEvents);

    void removeDisconnectedClients();
    void deleteStoppedClients();
    void processDeviceEvents();
    // How many records one wake-up takes with the clients watching now.
    size_t recordsPerWakeUp() const;
    void handleDeviceEvent(const DeviceEvent& event);
    // Sends an event to every client whose worker is a device-list worker;
    // the payload is built only when there is such a client. A client that
    // cannot be sent to is logged and passed over.
    void sendDeviceListEvent(uint32_t command, const std::function<void(DataPacker&)>& pack);

    // Listeners and discovery.
    void listenAll();
    void listenAndReport();
    void placeDeviceEventLast();
    void onAccept(Connection* socket);
    void onAcceptFailed(Connection& listener, int error);
    void onDiscoveryQuery(Connection* socket, short networkEvents);

    // First, so that it outlives every client and session it counts.
    PeerLimits m_peerLimits;
    ClientTable m_clients;
    EventLoopPosix m_loop;
    ListenerSet m_listeners{m_loop, listenSocketCallback, discoverySocketCallback, this};
    Event m_clientGoneEvent;
    // Tells the refusal counts that no further refusal came to tell.
    Timer m_refusalTimer;
    DeviceEventQueue m_deviceEvents;
    ZOLMAConfig* m_config;
    DeviceCombiner m_combiner;
    SpareDescriptor m_spareDescriptor;
    ListenProgress m_listenProgress;
    ClientReaper m_reaper;
};
