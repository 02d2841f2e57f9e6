#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

// Where the service reports its state to systemd: the datagram socket that
// systemd names in NOTIFY_SOCKET when it starts a service of type notify. Each
// report is one datagram of "NAME=value" lines ("READY=1", "STOPPING=1"), the
// notification protocol of the service manager.
class ServiceStatusHandle {
public:
    // address: a socket path ("/run/...") or an abstract name ("@..."). Throws
    // std::runtime_error when it is neither or the socket cannot be made.
    explicit ServiceStatusHandle(const std::string& address);
    ~ServiceStatusHandle();
    ServiceStatusHandle(const ServiceStatusHandle&) = delete;
    ServiceStatusHandle& operator=(const ServiceStatusHandle&) = delete;

    // Sends one notification; false when it could not be sent. The address is
    // given with each datagram rather than connected once, so a service
    // manager that has re-created its socket still gets the next one.
    bool notify(const std::string& state) const;

private:
    int m_fd = -1;
    sockaddr_un m_address{};
    socklen_t m_addressLength = 0;
};
