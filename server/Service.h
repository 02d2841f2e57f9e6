#pragma once

#include <cstdint>

struct CommandLineOptions;

// Running the server: in a console, and (to come) as a system service, with
// the service operations of the command line.

// Runs the server until it is stopped. In a console the title is set, and
// Ctrl+C, Ctrl+\, a closed terminal and SIGTERM stop the server. Running
// under a service manager is not built yet: "--service" runs the console
// path too.
void runConsoleOrService(const CommandLineOptions& options);

// The console handler: the stop command for the console's control events;
// false for any other, which are left to their default handling.
bool consoleCtrlHandler(uint32_t control);

// Whether the process may change the installed service (effective user 0).
bool isElevated();

// Service control is not built yet: both throw std::runtime_error
// "Service control is not available".
void executeServiceCommands(const CommandLineOptions& options);
void relaunchElevated(int argc, char** argv);
