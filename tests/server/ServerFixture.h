#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/Message.h"
#include "platform/TCP4Socket.h"
#include "server/ZOLMA.h"
#include "server/ZOLMAConfig.h"
#include "tests/platform/TemporaryFolder.h"
#include "tests/server/RecordingLog.h"

constexpr uint32_t loopback = 0x7F000001;

// A TCP port on the loopback address that was free a moment ago.
inline uint16_t freeLoopbackPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(loopback);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(probe);
        return 0;
    }
    close(probe);
    return ntohs(address.sin_port);
}

// One received message, copied out.
struct Received {
    uint32_t command = 0;
    MessageKind kind{};
    uint16_t status = 0;
    uint32_t id = 0;
    std::string payload;
};

// A blocking protocol client on loopback, with a generous receive time-out.
class TestClient {
public:
    explicit TestClient(uint16_t port)
    {
        int error = 0;
        m_connected = m_socket.connect(loopback, port, &error);
        m_socket.setReceiveTimeout(60.0);
    }

    bool connected() const { return m_connected; }
    int handle() const { return m_socket.handle(); }

    uint32_t send(uint32_t command, const std::string& payload = std::string())
    {
        const std::unique_ptr<Message> request(Message::createRequest(command, uint32_t(payload.size()), payload.data()));
        sendBytes(bytesOf(*request));
        return request->id();
    }

    void sendBytes(const std::string& bytes) { EXPECT_TRUE(m_socket.writeAll(bytes.data(), bytes.size())); }

    static std::string bytesOf(const Message& message)
    {
        return std::string(reinterpret_cast<const char*>(message.data()), message.size());
    }

    // The close then resets the connection at once.
    void resetOnClose() { m_socket.setLinger(true, 0); }

    std::optional<Received> receive()
    {
        MessageHeader header{};
        if (!m_socket.readAll(&header, sizeof header))
            return std::nullopt;
        Received message;
        message.command = header.command;
        message.kind = MessageKind(header.flags >> 6);
        message.status = (header.flags & Message::statusFlag) ? header.status : 0;
        message.id = header.id;
        message.payload.resize(header.payloadSize);
        if (header.payloadSize && !m_socket.readAll(message.payload.data(), header.payloadSize))
            return std::nullopt;
        return message;
    }

    // Sends a request and returns its response; events and keep-alives that
    // come first are passed over.
    std::optional<Received> request(uint32_t command, const std::string& payload = std::string())
    {
        const uint32_t id = send(command, payload);
        for (;;) {
            std::optional<Received> message = receive();
            if (!message || (message->kind == MessageKind::Response && message->id == id))
                return message;
        }
    }

private:
    TCP4Socket m_socket;
    bool m_connected = false;
};

// A server in this process on the simulated instruments, listening on a free
// loopback port without discovery, its log recorded. The simulated library's
// state is process-wide, so a test makes one server at a time.
class ServerFixture : public testing::Test {
protected:
    ServerFixture() { setenv("ZOLMA_APPDATA_DIR", folder.file("appdata").c_str(), 1); }
    ~ServerFixture() override
    {
        server.reset();
        config.reset();
        unsetenv("ZOLMA_APPDATA_DIR");
        unsetenv("QORVAN_SIM_INIT");
    }

    // The configuration file's text for a listener on loopback at the port,
    // with further settings of the group "server".
    static std::string configText(uint16_t port, const std::string& more = std::string())
    {
        return "server: { discovery = false; " + more + " interfaces = ( { name = \"127.0.0.1\"; port = "
             + std::to_string(port) + "; discovery = false; } ); };\n";
    }

    // Commands for the simulated library to run when it starts.
    void simulatorStartsWith(const std::string& commands)
    {
        setenv("QORVAN_SIM_INIT", folder.write("sim-init", commands).c_str(), 1);
    }

    void startServer(const std::string& more = std::string())
    {
        configFile = folder.write("zolma.cfg", configText(port, more));
        config = std::make_unique<ZOLMAConfig>(configFile);
        server = std::make_unique<ZOLMA>(*config);
        ASSERT_TRUE(log.waitFor(listeningLine(port)));
    }

    static std::string listeningLine(uint16_t port)
    {
        return "Listening on 127.0.0.1:" + std::to_string(port) + ", discovery disabled";
    }

    TemporaryFolder folder;
    RecordingLog log;
    const uint16_t port = freeLoopbackPort();
    std::string configFile;
    std::unique_ptr<ZOLMAConfig> config;
    std::unique_ptr<ZOLMA> server;
};
