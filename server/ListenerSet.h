#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include "platform/AbstractEventLoop.h"

class Connection;
class TCP4Socket;
class UDP4Socket;

// One address the server listens on: a TCP listener on the port, and beside
// it a discovery socket when discovery is on there. Address 0 is every local
// address.
struct ListenAddress {
    uint32_t address;
    uint16_t port;
    bool discovery;
};

// The server's listening and discovery sockets, registered with its loop for
// FD_ACCEPT and FD_READ. A change of the addresses keeps what stays the same:
// the connections waiting on a listener that stays are accepted as usual.
// Used on the server's loop thread only (and at stop, after it has ended).
class ListenerSet {
public:
    // The UDP port that discovery queries arrive on, whatever the TCP port.
    static constexpr uint16_t discoveryPort = 5450;
    // A burst of connects waits in the queue instead of in SYN retries.
    static constexpr int listenBacklog = SOMAXCONN;

    ListenerSet(AbstractEventLoop& loop, SocketCallback onAccept, SocketCallback onDiscovery, void* context);
    ~ListenerSet();
    ListenerSet(const ListenerSet&) = delete;
    ListenerSet& operator=(const ListenerSet&) = delete;

    // Listens on the addresses, in order, and logs each one listened on. A
    // listener whose address and port stay, and a discovery socket whose
    // address keeps discovery on, stay open; the others are closed before
    // any is opened. A socket that cannot be opened is logged and ends the
    // walk with an exception: the addresses after it are not listened on
    // (until the next call), and the listener of a discovery socket that
    // failed stays open.
    void listen(const std::vector<ListenAddress>& addresses);
    void closeAll();

private:
    using Listeners = std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<TCP4Socket>>;
    using DiscoverySockets = std::map<uint32_t, std::unique_ptr<UDP4Socket>>;

    void listenOn(const ListenAddress& entry, Listeners& kept, DiscoverySockets& keptDiscovery);
    std::unique_ptr<TCP4Socket> openListener(uint32_t address, uint16_t port);
    std::unique_ptr<UDP4Socket> openDiscoverySocket(uint32_t address);
    // Closes every socket of the map and empties it.
    template <typename Map>
    void close(Map& sockets);
    void closeSocket(Connection* socket);

    AbstractEventLoop& m_loop;
    SocketCallback m_onAccept;
    SocketCallback m_onDiscovery;
    void* m_context;
    Listeners m_listeners;
    DiscoverySockets m_discoverySockets;
};
