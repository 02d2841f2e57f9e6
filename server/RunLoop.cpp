#include "server/RunLoop.h"

#include <exception>
#include <string>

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

// Waits until the server has opened the listening sockets asked for last;
// why it could not open every one, empty when it did.
std::string listenFailure(ZOLMA& server)
{
    const std::string failure = server.waitForListeners();
    return failure.empty() ? failure : "Listening failed: " + failure;
}

// A failed reload leaves the settings and the listening sockets in force; its
// failure's text, empty when the new settings are in force and listened on.
std::string reload(ZOLMAConfig& config, ZOLMA& server)
{
    try {
        config.load();
        server.relisten();
    } catch (const std::exception& e) {
        logPrintf(LogLevelError, "%s", e.what());
        return e.what();
    }
    return listenFailure(server);
}

void reportReady(const std::function<void(const std::string&)>& ready, const std::string& failure)
{
    if (ready)
        ready(failure);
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

void runServer(const std::string& configFile, const RunLoopReports& reports)
{
    // Declared in the order of starting; they end in reverse: the server,
    // then the configuration, then networking.
    const NetworkingSession networking;
    ZOLMAConfig config(configFile);
    ZOLMA server(config);
    // A server that cannot listen runs on: a reload may yet make it listen.
    reportReady(reports.ready, listenFailure(server));
    const auto reloadAndReport = [&] {
        if (reports.reloading)
            reports.reloading();
        reportReady(reports.ready, reload(config, server));
    };
    for (;;) {
        if (g_commandEvent.wait(-1.0) != 1)
            continue;
        // Reset before draining: a command queued during the drain is either
        // taken by it or leaves the event set for the next wait.
        g_commandEvent.reset();
        if (serveCommands(reloadAndReport))
            return;
    }
}
