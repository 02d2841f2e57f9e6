#include "server/Service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Log.h"
#include "server/CommandLine.h"
#include "server/ConsoleControlHandler.h"
#include "server/RunLoop.h"
#include "server/ServiceController.h"
#include "server/ServiceStatusHandle.h"
#include "server/Subprocess.h"
#include "server/SystemdText.h"

const std::string g_serviceName = "zolma";
const std::string g_serviceDisplayName = "Qorvan ZOLMA Server";
std::string g_serviceConfigFile;
ServiceStatus g_serviceStatus;

namespace {

const char consoleTitle[] = "Qorvan ZOLMA Server";

// The most the first copy waits for the elevated one.
constexpr int kElevatedWaitMs = 5000;

const char kNoPrivileges[] = "Failed to get Administrator privileges, service settings not changed";

// Guards g_serviceStatus and g_serviceStatusHandle.
std::mutex g_serviceStatusMutex;
// Set while the service's control handler is registered.
std::unique_ptr<ServiceStatusHandle> g_serviceStatusHandle;

// An escape sequence that a terminal takes as its title; only a terminal.
void setConsoleTitle(const char* title)
{
    if (!isatty(STDOUT_FILENO))
        return;
    std::printf("\033]0;%s\007", title);
    std::fflush(stdout);
}

// CLOCK_MONOTONIC in microseconds, with which systemd tells one reload from
// another.
uint64_t monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// The report of the status record as it stands. A start pending and the
// stopped state need no word: systemd waits for READY=1 and sees the process
// end. The status text goes with READY=1; clearsText sends it also when it
// is empty, so that systemd no longer shows the earlier one.
std::string serviceStatusReportLocked(bool clearsText)
{
    switch (g_serviceStatus.currentState) {
    case ServiceRunning:
        if (g_serviceStatus.text.empty() && !clearsText)
            return "READY=1";
        return "READY=1\nSTATUS=" + escapeForSystemd(g_serviceStatus.text);
    case ServiceReloadPending:
        return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonicMicroseconds());
    case ServiceStopPending:
        return "STOPPING=1";
    default:
        return "";
    }
}

void reportServiceStatusLocked(bool clearsText = false)
{
    const std::string report = serviceStatusReportLocked(clearsText);
    if (g_serviceStatusHandle && !report.empty())
        g_serviceStatusHandle->notify(report);
}

// Moves the status record to a state and reports it; running takes the
// status text along. Once the stop is pending, the service only stops: a
// reload or start that ends meanwhile is not reported.
void reportServiceState(ServiceState state, const std::string& text = std::string())
{
    const std::lock_guard<std::mutex> lock(g_serviceStatusMutex);
    if (g_serviceStatus.currentState == ServiceStopPending && state != ServiceStopped)
        return;
    g_serviceStatus.currentState = state;
    bool clearsText = false;
    if (state == ServiceRunning) {
        clearsText = text.empty() && !g_serviceStatus.text.empty();
        g_serviceStatus.text = text;
    }
    reportServiceStatusLocked(clearsText);
}

// The service's controls come as signals.
uint32_t serviceControlOf(int signal)
{
    switch (signal) {
    case SIGTERM:
        return ServiceControlStop;
    case SIGHUP:
        return ServiceControlReload;
    default:
        return ServiceControlInterrogate;
    }
}

bool serviceControlHandler(uint32_t control)
{
    serviceCtrlHandler(control);
    return true;
}

// The control handler's registration: the status socket that systemd named,
// then the signal thread that serves the controls. Undone in reverse order
// when the object goes.
class ServiceControlRegistration {
public:
    ServiceControlRegistration()
    {
        try {
            const char* address = std::getenv("NOTIFY_SOCKET");
            auto handle = std::make_unique<ServiceStatusHandle>(address != nullptr ? address : "");
            {
                const std::lock_guard<std::mutex> lock(g_serviceStatusMutex);
                g_serviceStatusHandle = std::move(handle);
            }
            m_controls.emplace(serviceControlHandler, serviceControlOf);
        } catch (const std::exception&) {
            closeHandle();
            throw std::runtime_error("RegisterServiceCtrlHandler failed");
        }
    }
    ~ServiceControlRegistration()
    {
        m_controls.reset();
        closeHandle();
    }
    ServiceControlRegistration(const ServiceControlRegistration&) = delete;
    ServiceControlRegistration& operator=(const ServiceControlRegistration&) = delete;

private:
    static void closeHandle()
    {
        const std::lock_guard<std::mutex> lock(g_serviceStatusMutex);
        g_serviceStatusHandle.reset();
    }

    std::optional<ConsoleControlHandler> m_controls;
};

// Whether systemd started the program as the service: a service of type
// notify gets the address of its status socket in NOTIFY_SOCKET.
bool startedByServiceManager()
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    return address != nullptr && *address != '\0';
}

} // namespace

void runConsoleOrService(const CommandLineOptions& options)
{
    if (!options.runAsService) {
        setConsoleTitle(consoleTitle);
        const ConsoleControlHandler controlHandler(consoleCtrlHandler);
        runServer(options.configFile);
        return;
    }
    g_serviceConfigFile = options.configFile;
    if (!startedByServiceManager())
        throw std::runtime_error("Failed to start service");
    serviceMain();
}

bool consoleCtrlHandler(uint32_t control)
{
    switch (control) {
    case ConsoleControlInterrupt:
    case ConsoleControlBreak:
    case ConsoleControlClose:
        pushCommand(ServerCommandStop);
        return true;
    default:
        return false;
    }
}

void serviceMain()
{
    {
        const std::lock_guard<std::mutex> lock(g_serviceStatusMutex);
        g_serviceStatus = ServiceStatus{ServiceStartPending, 0, {}};
    }
    const ServiceControlRegistration registration;
    // Running once the server listens, not before: systemctl start then
    // fails on a configuration that fails, and the units ordered after this
    // one start when its port takes connections.
    RunLoopReports reports;
    reports.ready = [](const std::string& failure) { reportServiceState(ServiceRunning, failure); };
    reports.reloading = [] { reportServiceState(ServiceReloadPending); };
    try {
        runServer(g_serviceConfigFile, reports);
    } catch (const std::exception& e) {
        // The journal is where a service's failure is read.
        logPrintf(LogLevelError, "%s", e.what());
        const std::lock_guard<std::mutex> lock(g_serviceStatusMutex);
        g_serviceStatus.exitCode = 1;
    }
    reportServiceState(ServiceStopped);
}

void serviceCtrlHandler(uint32_t control)
{
    switch (control) {
    case ServiceControlStop:
    case ServiceControlShutdown:
        logPrintf(LogLevelInfo, "Stopping Service");
        // Before the run loop can take the command: systemd shows the
        // service stopping while the server is taken down.
        reportServiceState(ServiceStopPending);
        pushCommand(ServerCommandStop);
        break;
    case ServiceControlReload:
        logPrintf(LogLevelInfo, "Reloading configuration");
        pushCommand(ServerCommandReload);
        break;
    default: {
        const std::lock_guard<std::mutex> lock(g_serviceStatusMutex);
        reportServiceStatusLocked();
        break;
    }
    }
}

bool isElevated()
{
    return geteuid() == 0;
}

void relaunchElevated(int argc, char** argv)
{
    const std::optional<std::string> program = Subprocess::ownProgramPath();
    if (!program)
        throw std::runtime_error("Failed to get module file name");
    // The arguments as they are, each one word: no command line is joined
    // and split again, and no shell sees them.
    std::vector<std::string> command;
    const std::optional<std::string> sudo = Subprocess::findInPath("sudo");
    const std::optional<std::string> pkexec = sudo ? std::nullopt : Subprocess::findInPath("pkexec");
    if (sudo) {
        // The password is asked for before the time limit starts; the copy
        // then runs on the rights just granted and asks nothing.
        int validated = -1;
        try {
            validated = Subprocess::run({*sudo, "-v"});
        } catch (const std::exception&) {
        }
        if (validated != 0)
            throw std::runtime_error(kNoPrivileges);
        command = {*sudo, "-n", *program};
    } else if (pkexec) {
        command = {*pkexec, *program};
    } else {
        throw std::runtime_error(kNoPrivileges);
    }
    command.insert(command.end(), argv + 1, argv + argc);

    std::optional<Subprocess> copy;
    try {
        copy.emplace(command, true);
    } catch (const std::exception&) {
        throw std::runtime_error(kNoPrivileges);
    }
    std::optional<int> exitCode;
    try {
        exitCode = copy->wait(sudo ? kElevatedWaitMs : -1);
    } catch (const std::exception&) {
    }
    if (!exitCode)
        throw std::runtime_error("WaitForSingleObject failed");
    // pkexec's own codes for an authentication dismissed (126) or refused (127).
    if (pkexec && (*exitCode == 126 || *exitCode == 127))
        throw std::runtime_error(kNoPrivileges);
    if (*exitCode != 0)
        throw std::runtime_error("Changing service settings failed");
}

void executeServiceCommands(const CommandLineOptions& options)
{
    ServiceController controller;
    if (options.serviceUninstall) {
        // An installed service that is not running stops at once: stopping
        // an inactive unit succeeds.
        controller.stop();
        controller.uninstall();
        std::cout << "Service uninstalled successfully" << std::endl;
    }
    if (options.serviceInstall) {
        std::list<std::string> arguments{"--service"};
        appendServiceArguments(options, arguments);
        controller.install(arguments);
        std::cout << "Service installed successfully" << std::endl;
    }
    if (options.serviceSetStartup) {
        controller.setStartupType(ServiceStartupType(options.serviceStartupType));
        std::cout << "Service startup type configured successfully" << std::endl;
    }
    if (options.serviceStop) {
        // In a restart the start request follows at once. Asked for while
        // the stop has not yet begun, systemd would let it cancel the stop;
        // so a restart waits for the stopped state first.
        controller.stop(options.serviceStart);
        std::cout << "Service stopped successfully" << std::endl;
    }
    if (options.serviceStart) {
        controller.start();
        std::cout << "Service started successfully" << std::endl;
    }
}
