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

// Reads the configuration (none for an empty file name), runs the server and
// serves commands until the stop command; then stops the server and returns.
// The exceptions of the start leave it, after what was built is taken down.
void runServer(const std::string& configFile);
