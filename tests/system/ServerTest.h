#pragma once

#include "tests/system/ProtocolClient.h"
#include "tests/system/ServerProcess.h"
#include "tests/system/SimulatorControl.h"
#include "platform/Sanitizers.h"
#include "tests/system/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace systest {

// Deadline for something the server must do (start, log, stop); only a fault
// reaches it, also on a loaded machine under a sanitizer.
constexpr std::chrono::milliseconds kDeadline{60000};

// Whether the tests run under a sanitizer, whose allocator keeps what is
// freed for a while: figures of the server's memory mean little then.
constexpr bool builtWithSanitizer()
{
    return Sanitizers::ownAllocator;
}

// How a test's server is set up.
struct ServerSetup {
    // Lines inside the "server" group, behind "port".
    std::string serverSettings;
    // Lines inside the one "server.interfaces" entry, named "127.0.0.1".
    std::string interfaceSettings;
    // The TCP port; 0 takes a free one.
    uint16_t port = 0;
    // The first line of the UUID file; no file when empty.
    std::string uuidFile;
    // The server's lowered limits, as the test variable of the server
    // takes them ("key=value,..."); none when empty.
    std::string limits;
    // The server's descriptor limit, soft and hard; the test's own when 0.
    uint64_t descriptorLimit = 0;
};

// One connection and the number the server gave it in its log.
struct NumberedClient {
    ProtocolClient client;
    unsigned number;
    // The index of its "connected" line in the server's log: numbers are
    // given again once their client is gone.
    size_t line = 0;
};

// A test that runs build/zolma on loopback ports of its own: the server
// listens on 127.0.0.1 only, the simulated library takes control commands on
// a UDP port of its own, and the UUID file lies in a temporary folder. The
// server is stopped by SIGINT at the end of the test and must exit with 0.
class ServerTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the server and waits until it listens; throws when it does not.
    void startServer(const ServerSetup& setup = {});
    // Starts the server without waiting for it (on a free port unless the
    // setup names one).
    void launch(const ServerSetup& setup);
    // Stops it with the signal and expects exit code 0.
    void stopServer(int signal = SIGINT);
    // What the connections' accounts of the last server were granted at most
    // together, as it reports when it stops; nothing before, or without a
    // report.
    std::optional<uint64_t> accountsPeak() const;

    ServerProcess& server() { return *server_; }
    uint16_t port() const { return port_; }
    uint16_t simulatorPort() const { return simulator_->port(); }
    const TempDir& dir() const { return dir_; }
    std::string configFile() const { return dir_.file("zolma.cfg"); }

    ProtocolClient connect() const { return ProtocolClient(port_); }
    // Connects from the source address and waits for "Client #n connected
    // (source:port)".
    NumberedClient connectNumbered(const std::string& source = "127.0.0.1", int receiveBuffer = 0) const;
    // Waits for the log line of this level and text; fails the test when it
    // does not come. The line's index, for waiting on what follows it.
    size_t expectLog(const std::string& text, const std::string& level = "info", size_t from = 0) const;
    // Runs a control command of the simulated library; expects "OK".
    void simulator(const std::string& command);
    std::string simulatorAnswer(const std::string& command);

    // Lowers the server's soft descriptor limit to its lowest free
    // descriptor number, so that it can open no descriptor at all until the
    // limit is restored (or it closes one below the limit). The hard limit
    // stays.
    void exhaustServerDescriptors();
    void restoreServerDescriptors();

    // "session #" and the id as eight lower-case hexadecimal digits, as the log names it.
    static std::string sessionText(uint32_t id);
    // Polls the condition until it holds; false when the deadline passed.
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline);

    // The default setup with the server's limits lowered.
    static ServerSetup withLimits(const std::string& limits, uint64_t descriptorLimit = 0);
    // The configuration file text for a setup and a port.
    static std::string configText(const ServerSetup& setup, uint16_t port);

private:
    bool tryStart(const ServerSetup& setup);

    TempDir dir_;
    uint16_t port_ = 0;
    rlim_t savedDescriptorLimit_ = 0;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<SimulatorControl> simulator_;
};

// A parameterised test whose server starts with the default setup; each case
// is a struct whose `name` names the test.
template <typename Case>
class ServerCaseTest : public ServerTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { startServer(); }
};

// Names a parameterised test after its case's `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

} // namespace systest
