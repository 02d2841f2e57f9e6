// The program as systemd runs it: "--service" with a notification socket of
// the test's own in NOTIFY_SOCKET, its log in a file, its controls as signals.
#include "tests/system/FreePorts.h"
#include "tests/system/NotifySocket.h"
#include "tests/system/ProgramRun.h"
#include "tests/system/ServerTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace systest;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

constexpr int kStartAttempts = 3;

class ServiceModeTest : public ServerTest {
protected:
    std::string logFile() const { return dir().file("zolma.log"); }

    // The environment of a server run by the tests, with NOTIFY_SOCKET (none
    // when empty).
    Environment environment(const std::string& notifySocket) const
    {
        return {{"NOTIFY_SOCKET", notifySocket},
                {"QORVAN_SIM_CONTROL_PORT", std::to_string(freeUdpPort())},
                {"QORVAN_SIM_INIT", ""},
                {"QORVAN_SIM_SPEED", ""},
                {"ZOLMA_APPDATA_DIR", dir().file("appdata")}};
    }

    std::vector<std::string> serviceCommand() const
    {
        return {ZOLMA_BINARY, "--service", "-c", configFile(), "-L", "info", "-l" + logFile()};
    }

    // Starts the service on a free port with the notification socket.
    void launch(const std::string& notifySocket, uint16_t port)
    {
        service_.reset();
        std::filesystem::remove(logFile());
        port_ = port;
        dir().write("zolma.cfg", configText(ServerSetup{}, port));
        const int out = open(dir().file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(dir().file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        service_ = std::make_unique<ChildProcess>(serviceCommand(), environment(notifySocket), out, err);
        close(out);
        close(err);
    }

    // Starts the service and waits until it listens; a port taken meanwhile
    // by someone else is tried again with another.
    bool startService(const std::string& notifySocket)
    {
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            launch(notifySocket, freeTcpPort());
            const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_);
            const std::optional<size_t> line = waitForLog([&](const LogLine& log) {
                return (log.level == "info" && log.text == listening + ", discovery disabled")
                    || (log.level == "error" && log.text == listening);
            });
            if (line && logLines().at(*line).level == "info")
                return true;
        }
        return false;
    }

    std::vector<LogLine> logLines() const
    {
        std::vector<LogLine> lines;
        std::ifstream in(logFile());
        for (std::string line; std::getline(in, line);) {
            if (std::optional<LogLine> parsed = parseLogLine(line))
                lines.push_back(*parsed);
        }
        return lines;
    }

    std::optional<size_t> waitForLog(const std::function<bool(const LogLine&)>& test, size_t from = 0) const
    {
        std::optional<size_t> found;
        eventually([&] {
            const std::vector<LogLine> lines = logLines();
            for (size_t i = from; i < lines.size(); ++i) {
                if (test(lines[i])) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The index of the log line of this level and text at or after from.
    size_t expectLogLine(const std::string& level, const std::string& text, size_t from = 0) const
    {
        const std::optional<size_t> line
            = waitForLog([&](const LogLine& log) { return log.level == level && log.text == text; }, from);
        if (!line) {
            ADD_FAILURE() << "no log line [" << level << "] " << text;
            return from;
        }
        return *line;
    }

    std::string listeningLine() const
    {
        return "Listening on 127.0.0.1:" + std::to_string(port_) + ", discovery disabled";
    }

    std::string readFile(const std::string& name) const
    {
        std::ifstream in(dir().file(name));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(ServiceModeTest, ReportsReadyReloadsOnSighupAndStopsOnSigterm)
{
    const NotifySocket notify(dir().file("notify"));
    ASSERT_TRUE(startService(notify.path()));
    EXPECT_EQ(notify.receive(kDeadline), "READY=1");

    // systemctl reload: the configuration is read again and the listener
    // made anew.
    service_->signal(SIGHUP);
    const size_t reloading = expectLogLine("info", "Reloading configuration");
    expectLogLine("info", listeningLine(), reloading);
    EXPECT_TRUE(service_->running());

    // systemctl stop.
    service_->signal(SIGTERM);
    const std::optional<int> code = service_->waitForExit(kDeadline);
    EXPECT_EQ(code, std::optional<int>(0)) << describeExit(code);
    expectLogLine("info", "Stopping Service", reloading);
    EXPECT_EQ(notify.receive(kDeadline), "STOPPING=1");
    // A service writes no console log.
    EXPECT_EQ(readFile("stdout.txt"), "");
    EXPECT_EQ(readFile("stderr.txt"), "");
}

TEST_F(ServiceModeTest, SigintAndSigquitAreNoControlsOfTheService)
{
    const NotifySocket notify(dir().file("notify"));
    ASSERT_TRUE(startService(notify.path()));
    EXPECT_EQ(notify.receive(kDeadline), "READY=1");
    // Each is answered with the status as it stands, and the service runs on.
    for (const int signal : {SIGINT, SIGQUIT}) {
        service_->signal(signal);
        EXPECT_EQ(notify.receive(kDeadline), "READY=1") << signal;
    }
    EXPECT_TRUE(service_->running());
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->waitForExit(kDeadline), std::optional<int>(0));
}

TEST_F(ServiceModeTest, AStartFailureReportsRunningThenStoppingAndExitsWithOne)
{
    const NotifySocket notify(dir().file("notify"));
    const std::string range = dir().write("range.cfg", "server:\n{\n  port = 70000;\n};\n");
    const ProgramResult run = runProgram({ZOLMA_BINARY, "--service", "-c", range, "-l" + logFile()},
                                         environment(notify.path()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(notify.receive(kDeadline), "READY=1");
    EXPECT_EQ(notify.receive(kDeadline), "STOPPING=1");
    // At the default level of a service (warning) only the error is logged:
    // by the configuration reader and, as in a console, by the end of the run.
    const std::vector<LogLine> lines = logLines();
    EXPECT_EQ(lines.size(), 2u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, "error");
        EXPECT_EQ(line.text, range + ":3 Invalid value, valid range is 1-65535");
    }
}

// Started with --service but not by systemd, or with a socket address that
// is none: the error goes to the service's log, and the exit code is 1.
struct NoServiceCase {
    const char* name;
    std::string notifySocket;
    std::string message;
};

class ServiceStartErrors : public ServiceModeTest, public ::testing::WithParamInterface<NoServiceCase> {};

TEST_P(ServiceStartErrors, AreLoggedAndExitWithOne)
{
    const ProgramResult run = runProgram(serviceCommand(), environment(GetParam().notifySocket));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0].level, "error");
    EXPECT_EQ(logLines()[0].text, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(ServiceModeTest, ServiceStartErrors,
                         ::testing::Values(NoServiceCase{"WithoutNotifySocket", "", "Failed to start service"},
                                           NoServiceCase{"RelativeNotifySocket", "notify",
                                                         "RegisterServiceCtrlHandler failed"}),
                         CaseName());

TEST_F(ServiceModeTest, HelpAndVersionComeBeforeTheServiceAndItsOperations)
{
    // Nothing here may reach a real service manager: no sudo or pkexec on
    // PATH, no systemctl, a unit folder of the test's own.
    std::filesystem::create_directories(dir().file("units"));
    std::filesystem::create_directories(dir().file("bin"));
    const Environment env = {{"NOTIFY_SOCKET", ""},
                             {"PATH", dir().file("bin")},
                             {"ZOLMA_SYSTEMCTL", dir().file("bin/systemctl")},
                             {"ZOLMA_SYSTEMD_UNIT_DIR", dir().file("units")}};
    const std::vector<std::vector<std::string>> cases = {
        {"--service", "-h"},
        {"--service-install", "--service-startup", "manual", "--help"},
        {"--service-uninstall", "-v"},
        {"--service-restart", "--service", "--version"},
    };
    for (std::vector<std::string> arguments : cases) {
        const std::string option = arguments.back();
        arguments.insert(arguments.begin(), ZOLMA_BINARY);
        const ProgramResult run = runProgram(arguments, env);
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_THAT(run.out, StartsWith(option == "-h" || option == "--help" ? "Usage: zolma" : "zolma 1.0.5 "))
            << option;
        EXPECT_EQ(run.err, "") << option;
    }
    EXPECT_THAT(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir().file("units")), {}),
                IsEmpty());
}

TEST_F(ServiceModeTest, InAConsoleSighupIsTheTerminalClosing)
{
    startServer();
    stopServer(SIGHUP);
}

} // namespace
