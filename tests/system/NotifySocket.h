#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace systest {

// The service manager's end of the notification socket: a UNIX datagram
// socket bound to a path, whose name a service gets in NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }
    // The next datagram's text; nothing when none came before the deadline.
    std::optional<std::string> receive(std::chrono::milliseconds deadline) const;

private:
    std::string path_;
    int fd_;
};

} // namespace systest
