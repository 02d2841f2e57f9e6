#include "server/ListenerSet.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/Log.h"
#include "platform/TCP4Socket.h"
#include "platform/UDP4Socket.h"

namespace {

unsigned octet(uint32_t address, int index)
{
    return (address >> (24 - 8 * index)) & 0xFF;
}

// Moves the entry of the key, if there is one, from one map to the other.
template <typename Map>
void moveEntry(Map& from, Map& to, const typename Map::key_type& key)
{
    auto entry = from.extract(key);
    if (!entry.empty())
        to.insert(std::move(entry));
}

// The socket of the key taken out of the map, or else a new one made by open.
template <typename Map, typename Open>
typename Map::mapped_type keptOrOpened(Map& kept, const typename Map::key_type& key, Open open)
{
    auto entry = kept.extract(key);
    return entry.empty() ? open() : std::move(entry.mapped());
}

} // namespace

ListenerSet::ListenerSet(AbstractEventLoop& loop, SocketCallback onAccept, SocketCallback onDiscovery, void* context)
    : m_loop(loop)
    , m_onAccept(onAccept)
    , m_onDiscovery(onDiscovery)
    , m_context(context)
{
}

ListenerSet::~ListenerSet()
{
    closeAll();
}

void ListenerSet::listen(const std::vector<ListenAddress>& addresses)
{
    // Linux lets no second listener have a port, also 0.0.0.0 not beside a
    // specific address: what goes is closed before anything new is opened.
    Listeners kept;
    DiscoverySockets keptDiscovery;
    for (const ListenAddress& entry : addresses) {
        moveEntry(m_listeners, kept, {entry.address, entry.port});
        if (entry.discovery)
            moveEntry(m_discoverySockets, keptDiscovery, entry.address);
    }
    closeAll();
    try {
        for (const ListenAddress& entry : addresses)
            listenOn(entry, kept, keptDiscovery);
    } catch (...) {
        // Those of the addresses that the walk did not reach.
        close(kept);
        close(keptDiscovery);
        throw;
    }
}

void ListenerSet::listenOn(const ListenAddress& entry, Listeners& kept, DiscoverySockets& keptDiscovery)
{
    const uint32_t address = entry.address;
    try {
        auto listener = keptOrOpened(kept, {address, entry.port}, [&] { return openListener(address, entry.port); });
        m_listeners.emplace(std::pair{address, entry.port}, std::move(listener));
        if (entry.discovery) {
            auto socket = keptOrOpened(keptDiscovery, address, [&] { return openDiscoverySocket(address); });
            m_discoverySockets.emplace(address, std::move(socket));
        }
    } catch (const std::exception& e) {
        logPrintf(LogLevelError, "Listening on %u.%u.%u.%u:%u", octet(address, 0), octet(address, 1),
                  octet(address, 2), octet(address, 3), unsigned(entry.port));
        throw std::runtime_error(e.what());
    }
    logPrintf(LogLevelInfo, "Listening on %u.%u.%u.%u:%u, discovery %s", octet(address, 0), octet(address, 1),
              octet(address, 2), octet(address, 3), unsigned(entry.port), entry.discovery ? "enabled" : "disabled");
}

std::unique_ptr<TCP4Socket> ListenerSet::openListener(uint32_t address, uint16_t port)
{
    auto listener = std::make_unique<TCP4Socket>();
    try {
        // Linux refuses to bind a port that accepted connections still use
        // unless the address may be reused (it never lets two listeners
        // share a port): without this a changed listener could not come back
        // while clients are connected.
        const int reuse = 1;
        setsockopt(listener->handle(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (!listener->bind(address, port))
            throw std::system_error(errno, std::generic_category(), "bind");
        if (listener->setBlocking(false) != 0)
            throw std::system_error(errno, std::generic_category(), "non-blocking mode");
        // Neither result matters: a listener works without them.
        listener->setLinger(true, 0);
        listener->setNoDelay(true);
        if (!listener->listen(listenBacklog))
            throw std::system_error(errno, std::generic_category(), "listen");
        m_loop.addSocket(listener.get(), FD_ACCEPT, m_onAccept, m_context);
    } catch (...) {
        closeSocket(listener.get());
        throw;
    }
    return listener;
}

std::unique_ptr<UDP4Socket> ListenerSet::openDiscoverySocket(uint32_t address)
{
    auto socket = std::make_unique<UDP4Socket>();
    try {
        if (!socket->bind(address, discoveryPort))
            throw std::system_error(errno, std::generic_category(), "bind of the discovery socket");
        socket->setBroadcast(true);
        socket->setBlocking(false);
        m_loop.addSocket(socket.get(), FD_READ, m_onDiscovery, m_context);
    } catch (...) {
        closeSocket(socket.get());
        throw;
    }
    return socket;
}

void ListenerSet::closeAll()
{
    close(m_listeners);
    close(m_discoverySockets);
}

template <typename Map>
void ListenerSet::close(Map& sockets)
{
    for (auto& [key, socket] : sockets)
        closeSocket(socket.get());
    sockets.clear();
}

void ListenerSet::closeSocket(Connection* socket)
{
    m_loop.removeSocket(socket);
}
