#pragma once

#include <cstdint>
#include <string>

struct CommandLineOptions;

// Running the server in a console or as the systemd service "zolma", and the
// service operations of the command line.
//
// What stands on Linux for the service control manager:
//   service control dispatcher    runConsoleOrService: systemd started the
//                                 program (NOTIFY_SOCKET is set), and
//                                 serviceMain runs on the calling thread
//   control handler registration  the status socket of NOTIFY_SOCKET, and the
//                                 signal thread (ConsoleControlHandler) that
//                                 hands the controls to serviceCtrlHandler
//   status running                "READY=1" on that socket, once the server
//                                 listens, and again after each reload
//   status stop pending           "STOPPING=1", as soon as the stop is taken
//   status stopped                the process's end
//   (a reload being done)         "RELOADING=1" with "MONOTONIC_USEC=", from
//                                 the reload command's start to its "READY=1"
//   Win32 exit code               the process's exit code
//   stop, shutdown                SIGTERM (systemctl stop, and the system's
//                                 shutdown)
//   user control 128 (reload)     SIGHUP (systemctl reload)
//   token elevation               effective user id 0
//   the shell's "runas" relaunch  sudo, or pkexec where there is no sudo

// The service's name (its unit is g_serviceName + ".service") and the
// description its unit file gives.
extern const std::string g_serviceName;
extern const std::string g_serviceDisplayName;
// The configuration file name, handed from runConsoleOrService to serviceMain.
extern std::string g_serviceConfigFile;

enum ServiceState : uint32_t {
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    // Not a state of the service control manager's: systemd's reloading.
    ServiceReloadPending = 8,
};

// The controls that serviceCtrlHandler serves, with their signals.
enum ServiceControl : uint32_t {
    ServiceControlStop = 1,        // SIGTERM
    ServiceControlInterrogate = 4, // SIGINT, SIGQUIT: no control of systemd's
    ServiceControlShutdown = 5,    // the system's shutdown: SIGTERM as well
    ServiceControlReload = 128,    // SIGHUP
};

// The service's status as reported. The service type and the accepted
// controls have no place in systemd's notifications: the unit's Type= and the
// signals that the program serves say them.
struct ServiceStatus {
    uint32_t currentState = ServiceStopped;
    // 1 after the run loop ended with an exception; the program's exit code.
    uint32_t exitCode = 0;
    // Why the last reload or listen failed, empty when it did not: the status
    // text that systemd shows with the service (STATUS=), sent with READY=1.
    std::string text;
};
// Written by serviceMain and reported by it and by serviceCtrlHandler, under
// a mutex of its own.
extern ServiceStatus g_serviceStatus;

// Runs the server until it is stopped. In a console the title is set, and
// Ctrl+C, Ctrl+\, a closed terminal (SIGHUP) and SIGTERM stop the server. With
// runAsService ("--service") the program must have been started by systemd:
// otherwise it throws std::runtime_error "Failed to start service"; then it
// runs serviceMain. The service's exit code is in g_serviceStatus.
void runConsoleOrService(const CommandLineOptions& options);

// The console handler: the stop command for the console's control events;
// false for any other, which are left to their default handling.
bool consoleCtrlHandler(uint32_t control);

// The service: registers serviceCtrlHandler (std::runtime_error
// "RegisterServiceCtrlHandler failed" when the status socket or the signal
// thread cannot be made), runs the server with g_serviceConfigFile, reports
// it running once it listens (with the failure's text when a listener could
// not be opened: the server runs on), reports each reload and, after the run
// loop, stopped. An exception of the run loop is logged at level 1 and gives
// the exit code 1; it does not leave serviceMain. A start that fails so is
// never reported running: systemd sees the service fail to start.
void serviceMain();

// The service's controls: stop and shutdown log "Stopping Service" (level 3),
// report the stop pending and queue the stop command; 128 logs "Reloading
// configuration" and queues the reload command; any other reports the status
// again unchanged. Once the stop is pending, nothing but the end is reported.
void serviceCtrlHandler(uint32_t control);

// Whether the process may change the installed service: effective user 0.
// (The failures of reading a process token have no counterpart here.)
bool isElevated();

// Starts the program again with root's rights and the same arguments and
// requires its exit code 0; std::runtime_error with the failure's message.
// Through sudo: "sudo -v" first asks for the password (a refusal is "Failed
// to get Administrator privileges, service settings not changed"), then
// "sudo -n" runs the program, waited for at most 5000 ms ("WaitForSingleObject
// failed"). Through pkexec where there is no sudo: its authentication runs
// inside the process, so the wait has no limit; a dismissed or refused
// authentication (126, 127) is the privileges message. Any other exit code
// but 0: "Changing service settings failed". The copy's standard output (its
// success lines) is discarded; its standard error is shown.
void relaunchElevated(int argc, char** argv);

// Carries out the service operations of the options in their fixed order
// (uninstall, install, startup type, stop, start), writing a success line on
// standard output for each; the first failure throws its std::runtime_error.
// A restart (stop and start) waits for the stopped state before it asks for
// the start.
void executeServiceCommands(const CommandLineOptions& options);
