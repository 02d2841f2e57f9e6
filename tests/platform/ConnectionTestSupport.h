#pragma once

#include "platform/Connection.h"
#include "platform/TCP4Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace testsupport {

constexpr uint32_t loopback = 0x7F000001;

// The port a socket is bound to.
inline uint16_t boundPort(const Connection& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A listener on 127.0.0.1 and an ephemeral port.
inline std::unique_ptr<TCP4Socket> listener()
{
    auto socket = std::make_unique<TCP4Socket>();
    EXPECT_TRUE(socket->bind(loopback, 0));
    EXPECT_TRUE(socket->listen(5));
    return socket;
}

// Both ends of one loopback TCP connection: the connecting socket and the
// accepted connection.
struct TcpPair {
    std::unique_ptr<TCP4Socket> client;
    std::unique_ptr<Connection> server;
};

inline TcpPair tcpPair()
{
    const auto listening = listener();
    TcpPair pair{std::make_unique<TCP4Socket>(), nullptr};
    int error = 0;
    EXPECT_TRUE(pair.client->connect(loopback, boundPort(*listening), &error)) << error;
    pair.server.reset(listening->accept());
    EXPECT_NE(pair.server, nullptr);
    return pair;
}

// Waits for a condition with a deadline that only a fault reaches.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
