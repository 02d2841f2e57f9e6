#include "server/RunLoop.h"

#include <exception>

#include "platform/Log.h"
#include "server/ZOLMA.h"
#include "server/ZOLMAConfig.h"

std::deque<uint32_t> g_commandQueue;
std::mutex g_commandMutex;
Event g_commandEvent;

namespace {

// Where the socket library is started and ended on systems that need it
// (Winsock 2.2). Linux sockets need neither, so the run loop keeps only the
// places: started before anything else, ended after everything else.
void startNetworking() {}
void stopNetworking() {}

struct NetworkingSession {
    NetworkingSession() { startNetworking(); }
    ~NetworkingSession() { stopNetworking(); }
    NetworkingSession(const NetworkingSession&) = delete;
    NetworkingSession& operator=(const NetworkingSession&) = delete;
};

// A failed reload leaves the settings and the listening sockets in force.
void reload(ZOLMAConfig& config, ZOLMA& server)
{
    try {
        config.load();
        server.relisten();
    } catch (const std::exception& e) {
        logPrintf(LogLevelError, "%s", e.what());
    }
}

} // namespace

void pushCommand(ServerCommand command)
{
    std::lock_guard<std::mutex> lock(g_commandMutex);
    g_commandQueue.push_back(command);
    g_commandEvent.set();
}

bool popCommand(ServerCommand& command)
{
    std::lock_guard<std::mutex> lock(g_commandMutex);
    if (g_commandQueue.empty())
        return false;
    command = ServerCommand(g_commandQueue.front());
    g_commandQueue.pop_front();
    return true;
}

bool serveCommands(const std::function<void()>& reload)
{
    ServerCommand command;
    while (popCommand(command)) {
        if (command == ServerCommandStop)
            return true;
        if (command == ServerCommandReload)
            reload();
    }
    return false;
}

void runServer(const std::string& configFile)
{
    // Declared in the order of starting; they end in reverse: the server,
    // then the configuration, then networking.
    const NetworkingSession networking;
    ZOLMAConfig config(configFile);
    ZOLMA server(config);
    for (;;) {
        if (g_commandEvent.wait(-1.0) != 1)
            continue;
        // Reset before draining: a command queued during the drain is either
        // taken by it or leaves the event set for the next wait.
        g_commandEvent.reset();
        if (serveCommands([&] { reload(config, server); }))
            return;
    }
}
