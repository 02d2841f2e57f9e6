#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Event.h"

// Commands for the run loop, queued by other threads (the console's signal
// thread, the service's control handler). Any other value is queued like
// these and ignored by the run loop.
enum ServerCommand : uint32_t {
    ServerCommandStop = 0,
    ServerCommandReload = 1,
};

// The command queue, process-wide: pending commands oldest first, the mutex
// that guards them, and a manual-reset event set whenever one is queued.
extern std::deque<uint32_t> g_commandQueue;
extern std::mutex g_commandMutex;
extern Event g_commandEvent;

// Appends a command and wakes the run loop; any thread.
void pushCommand(ServerCommand command);
// Takes the oldest command; false when the queue is empty.
bool popCommand(ServerCommand& command);

// Takes commands until the queue is empty or a stop is taken: a reload calls
// reload, other values are ignored. True when a stop was taken; the commands
// behind it stay queued.
bool serveCommands(const std::function<void()>& reload);

// What the run loop tells of its progress, for the service to report to its
// manager; run-loop thread. Either may be empty.
struct RunLoopReports {
    // The server serves: once it is built and listens, and again when a
    // reload has been done, also a failed one. failure: why the reload or a
    // listen failed (logged already), empty when none did.
    std::function<void(const std::string& failure)> ready;
    // A reload command has been taken and is about to be carried out.
    std::function<void()> reloading;
};

// Reads the configuration (none for an empty file name), runs the server and
// serves commands until the stop command; then stops the server and returns.
// The exceptions of the start leave it, after what was built is taken down.
// The server's listening sockets accept before any command is taken.
void runServer(const std::string& configFile, const RunLoopReports& reports = {});
