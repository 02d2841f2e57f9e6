#pragma once

#include <initializer_list>
#include <list>
#include <string>

#include "server/CommandLine.h"

// The installed service, kept by systemd: the unit file zolma.service (with
// the timer zolma.timer for the delayed start) in the unit folder, changed
// through systemctl. Each operation that fails throws std::runtime_error with
// its own one message; the failing step is not named (systemctl says why on
// standard error).
//
// The unit folder and the systemctl program can be replaced through the
// environment, so that tests run without root and without systemd:
// ZOLMA_SYSTEMD_UNIT_DIR (default /etc/systemd/system) and ZOLMA_SYSTEMCTL
// (default /bin/systemctl).
//
// Every systemctl call is a program started with an argument vector
// (Subprocess), never a shell command. systemctl is asked anew for each step,
// so there is no handle of the service manager to hold or close.
class ServiceController {
public:
    // "Failed to open service manager" when the unit folder is not a folder
    // or systemctl cannot be run.
    ServiceController();

    // Writes the unit files for the program's own executable followed by the
    // arguments, reloads systemd's units and enables the service (started at
    // boot). "Failed to install service", also when it is installed already;
    // a failed installation leaves no unit file behind.
    void install(const std::list<std::string>& arguments);
    // Disables the service and its timer, removes their files and reloads.
    // "Failed to uninstall service", also when it is not installed.
    void uninstall();
    // auto: the service is enabled; auto-delayed: its timer is enabled
    // instead, which starts it two minutes after boot; manual: neither, the
    // service can be started; disabled: neither, and a drop-in refuses every
    // start request. "Failed to configure startup type service".
    void setStartupType(ServiceStartupType type);
    // Asks systemd to start the service, without waiting for it.
    // "Failed to start service".
    void start();
    // Asks systemd to stop the service; without waiting for it unless
    // waitForStopped. "Failed to stop service".
    void stop(bool waitForStopped = false);

private:
    // zolma.service, zolma.timer, and the drop-in of the start type disabled.
    std::string unitFile() const;
    std::string timerFile() const;
    std::string disabledDropIn() const;

    // Runs systemctl with the arguments; failure (not started, not ended
    // with 0) throws std::runtime_error with the message.
    void systemctl(std::initializer_list<std::string> arguments, const char* failure) const;
    // The service's unit file must exist, else the message is thrown.
    void requireInstalled(const char* failure) const;

    std::string m_unitFolder;
    std::string m_systemctl;
};
