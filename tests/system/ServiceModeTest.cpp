// The program as systemd runs it: "--service" with a notification socket of
// the test's own in NOTIFY_SOCKET, its log in a file, its controls as signals.
#include "tests/system/FreePorts.h"
#include "tests/system/NotifySocket.h"
#include "tests/system/ProgramRun.h"
#include "tests/system/ProtocolClient.h"
#include "tests/system/ServerTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace systest;
using namespace std::string_literals;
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
        return {ZOLMA_BINARY, "--service", "-c", dir().file(configName_), "-L", "info", "-l" + logFile()};
    }

    // Starts the service on a free port with the notification socket.
    void launch(const std::string& notifySocket, uint16_t port)
    {
        service_.reset();
        std::filesystem::remove(logFile());
        port_ = port;
        dir().write(configName_, configText(ServerSetup{}, port));
        const int out = open(dir().file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(dir().file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        service_ = std::make_unique<ChildProcess>(serviceCommand(), environment(notifySocket), out, err);
        close(out);
        close(err);
    }

    // Starts the service and waits for its READY=1; a port taken meanwhile by
    // someone else (READY=1 with the failure to listen) is tried again with
    // another.
    bool startService(const NotifySocket& notify)
    {
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            launch(notify.path(), freeTcpPort());
            const std::optional<std::string> report = notify.receive(kDeadline);
            if (report == "READY=1")
                return true;
            if (!report || !report->starts_with("READY=1\nSTATUS=Listening failed: "))
                return false;
        }
        return false;
    }

    // Whether the port takes a connection at once, and the log says so.
    bool listens() const
    {
        const std::vector<LogLine> lines = logLines();
        try {
            const ProtocolClient client(port_);
        } catch (const std::exception&) {
            return false;
        }
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LogLine& line) { return line.text == listeningLine(); });
    }

    // Sends SIGHUP and expects RELOADING=1 stamped with the time between the
    // signal and its receipt; then the report that ends the reload.
    std::optional<std::string> reload(const NotifySocket& notify) const
    {
        const uint64_t before = monotonicMicroseconds();
        service_->signal(SIGHUP);
        const std::optional<std::string> reloading = notify.receive(kDeadline);
        const uint64_t after = monotonicMicroseconds();
        const std::string stamp = "RELOADING=1\nMONOTONIC_USEC=";
        if (!reloading || !reloading->starts_with(stamp)) {
            ADD_FAILURE() << "not RELOADING=1: " << reloading.value_or("nothing");
            return std::nullopt;
        }
        const uint64_t time = std::stoull(reloading->substr(stamp.size()));
        EXPECT_TRUE(before <= time && time <= after) << before << " " << time << " " << after;
        return notify.receive(kDeadline);
    }

    static uint64_t monotonicMicroseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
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

    std::string configName_ = "zolma.cfg";
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(ServiceModeTest, ReportsReadyOnceListeningReloadsOnSighupAndStopsOnSigterm)
{
    const NotifySocket notify(dir().file("notify"));
    ASSERT_TRUE(startService(notify));
    // Ready means serving: the units ordered after this one may connect.
    EXPECT_TRUE(listens());

    // systemctl reload: the configuration is read again and the listener
    // made anew before the reload is reported done.
    EXPECT_EQ(reload(notify), "READY=1"s);
    const size_t reloading = expectLogLine("info", "Reloading configuration");
    const std::vector<LogLine> lines = logLines();
    EXPECT_NE(std::find_if(lines.begin() + long(reloading), lines.end(),
                           [&](const LogLine& line) { return line.text == listeningLine(); }),
              lines.end());

    // A failed reload ends as well, the old settings in force, and says why.
    const std::string good = readFile("zolma.cfg");
    dir().write("zolma.cfg", "server:\n{\n  port = 70000;\n};\n");
    EXPECT_EQ(reload(notify), "READY=1\nSTATUS=" + configFile() + ":3 Invalid value, valid range is 1-65535");
    EXPECT_TRUE(listens());
    // The next good one clears the text.
    dir().write("zolma.cfg", good);
    EXPECT_EQ(reload(notify), "READY=1\nSTATUS="s);

    // systemctl stop: reported when it is taken, then the server is taken
    // down and the service ends.
    service_->signal(SIGTERM);
    EXPECT_EQ(notify.receive(kDeadline), "STOPPING=1"s);
    const std::optional<int> code = service_->waitForExit(kDeadline);
    EXPECT_EQ(code, std::optional<int>(0)) << describeExit(code);
    expectLogLine("info", "Stopping Service", reloading);
    EXPECT_EQ(notify.receive(std::chrono::milliseconds(0)), std::nullopt);
    // A service writes no console log.
    EXPECT_EQ(readFile("stdout.txt"), "");
    EXPECT_EQ(readFile("stderr.txt"), "");
}

// A reload keeps the listener whose address and port stay, with what waits
// in its queue: a client that keeps connecting while reloads come one after
// another, good and broken configurations in turn, is answered every time.
TEST_F(ServiceModeTest, EveryConnectIsAnsweredWhileReloadsComeOneAfterAnother)
{
    const NotifySocket notify(dir().file("notify"));
    ASSERT_TRUE(startService(notify));
    const std::string good = readFile(configName_);
    const std::string broken = "server:\n{\n  port = 70000;\n};\n";
    std::atomic<bool> reloading{true};
    std::atomic<int> connects{0};
    std::atomic<int> unanswered{0};
    std::string firstFailure;
    std::thread client([&] {
        for (; reloading; ++connects) {
            try {
                if (ProtocolClient(port_).request(0x001).text() == "ZOLMA")
                    continue;
            } catch (const std::exception& e) {
                if (unanswered == 0)
                    firstFailure = e.what();
            }
            ++unanswered;
        }
    });
    // 100 in 10 s.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        dir().write(configName_, i % 2 == 0 ? good : broken);
        EXPECT_THAT(reload(notify).value_or(""), StartsWith("READY=1")) << "reload " << i;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
    reloading = false;
    client.join();
    EXPECT_EQ(unanswered, 0) << "of " << connects << " connects; the first: " << firstFailure;
    EXPECT_GE(connects, 100);
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->waitForExit(kDeadline), std::optional<int>(0));
}

TEST_F(ServiceModeTest, APortInUseIsReportedWithReadyAndAReloadListensOnceItIsFree)
{
    // Someone else listens on the port already.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(other, 1), 0);
    const NotifySocket notify(dir().file("notify"));
    launch(notify.path(), localPort(other));

    // The server runs on without a listener, as in a console.
    EXPECT_EQ(notify.receive(kDeadline), "READY=1\nSTATUS=Listening failed: bind: Address already in use"s);
    EXPECT_TRUE(service_->running());
    close(other);
    EXPECT_EQ(reload(notify), "READY=1\nSTATUS="s);
    EXPECT_TRUE(listens());
    service_->signal(SIGTERM);
    EXPECT_EQ(notify.receive(kDeadline), "STOPPING=1"s);
    EXPECT_EQ(service_->waitForExit(kDeadline), std::optional<int>(0));
}

TEST_F(ServiceModeTest, TheStatusTextIsOneLineOfCleanUtf8)
{
    // The failure names the configuration file: here with a Latin-1 "ü" and
    // a line end, which would end the text or make systemd drop it.
    configName_ = "gr\xfc\nn.cfg";
    const NotifySocket notify(dir().file("notify"));
    ASSERT_TRUE(startService(notify));
    dir().write(configName_, "server:\n{\n  port = 70000;\n};\n");
    EXPECT_EQ(reload(notify),
              "READY=1\nSTATUS=" + dir().file("gr\\xfc\\x0an.cfg") + ":3 Invalid value, valid range is 1-65535");
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->waitForExit(kDeadline), std::optional<int>(0));
}

TEST_F(ServiceModeTest, SigintAndSigquitAreNoControlsOfTheService)
{
    const NotifySocket notify(dir().file("notify"));
    ASSERT_TRUE(startService(notify));
    // Each is answered with the status as it stands, and the service runs on.
    for (const int signal : {SIGINT, SIGQUIT}) {
        service_->signal(signal);
        EXPECT_EQ(notify.receive(kDeadline), "READY=1"s) << signal;
    }
    EXPECT_TRUE(service_->running());
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->waitForExit(kDeadline), std::optional<int>(0));
}

TEST_F(ServiceModeTest, AStartFailureIsNeverReportedReadyAndExitsWithOne)
{
    const NotifySocket notify(dir().file("notify"));
    const std::string range = dir().write("range.cfg", "server:\n{\n  port = 70000;\n};\n");
    const ProgramResult run = runProgram({ZOLMA_BINARY, "--service", "-c", range, "-l" + logFile()},
                                         environment(notify.path()));
    // So systemctl start fails, and the journal says why.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(notify.receive(std::chrono::milliseconds(0)), std::nullopt);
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
