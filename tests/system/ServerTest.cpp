/*
 * Runs a real server on loopback for one test and checks how it ends. startServer makes up to
 * three attempts through tryStart, each of which has launch write the configuration and start the
 * process, then reads from the log whether the port was bound. The helpers for logs, numbered
 * clients and descriptors use the server held in server_, so one must have been launched before
 * they are called. TearDown stops a server that is still there and expects exit code 0.
 */
#include "tests/system/ServerTest.h"

#include "tests/system/FreePorts.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace systest {

namespace {

// Applies to free ports only; a setup that names its port gets a single attempt.
constexpr int kStartAttempts = 3;

// The console output of a server, for the report of a failed test.
void printOutput(ServerProcess& server)
{
    std::cerr << "---- server standard output ----\n";
    for (const std::string& line : server.outputLines())
        std::cerr << line << "\n";
    std::cerr << "---- server standard error ----\n" << server.standardError() << "----\n";
}

} // namespace

// The settings go in verbatim, so they must be complete configuration lines with their own
// semicolons.
std::string ServerTest::configText(const ServerSetup& setup, uint16_t port)
{
    return "server:\n{\n  port = " + std::to_string(port) + ";\n" + setup.serverSettings +
           "\n  interfaces = (\n    { name = \"127.0.0.1\";\n" + setup.interfaceSettings + "\n    }\n  );\n};\n";
}

ServerSetup ServerTest::withLimits(const std::string& limits, uint64_t descriptorLimit)
{
    ServerSetup setup;
    setup.limits = limits;
    setup.descriptorLimit = descriptorLimit;
    return setup;
}

void ServerTest::startServer(const ServerSetup& setup)
{
    // launch would kill a running server without a word. A failed start also leaves its server in
    // place, so a second call after one ends here too.
    if (server_)
        throw std::logic_error("a server runs already");
    if (!setup.uuidFile.empty())
        dir_.write("appdata/Qorvan/ZOLMA/uuid", setup.uuidFile + "\n");
    // A free port may be taken by someone else before the server binds it;
    // then it logs the failure and the start is tried on other ports.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (tryStart(setup))
            return;
        // Another attempt would only meet the same port again.
        if (setup.port != 0)
            break;
    }
    throw std::runtime_error("the server did not start listening");
}

void ServerTest::launch(const ServerSetup& setup)
{
    // A failed attempt may have left its server running without a listener. It is killed and its
    // exit code ignored, since only stopServer judges how a server ends.
    if (server_) {
        server_->stop(SIGKILL, kDeadline);
        server_.reset();
    }
    port_ = setup.port != 0 ? setup.port : freeTcpPort();
    const uint16_t controlPort = freeUdpPort();
    dir_.write("zolma.cfg", configText(setup, port_));
    const Environment env = {
        {"QORVAN_SIM_CONTROL_PORT", std::to_string(controlPort)},
        {"QORVAN_SIM_INIT", ""},
        {"QORVAN_SIM_SPEED", ""},
        {"ZOLMA_APPDATA_DIR", dir_.file("appdata")},
        {"ZOLMA_TEST_LIMITS", setup.limits},
        {"ZOLMA_TEST_REPORT", dir_.file("report.txt")},
    };
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{ZOLMA_BINARY, "-c", configFile(), "-L", "info"},
                                              env, dir_.file("stderr.txt"), setup.descriptorLimit);
    // Replaced on each launch, because the control port is chosen anew each time.
    simulator_ = std::make_unique<SimulatorControl>(controlPort);
}

bool ServerTest::tryStart(const ServerSetup& setup)
{
    launch(setup);
    const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_);
    const std::optional<size_t> line = server_->waitForLog(
        [&](const LogLine& log) {
            // Success is an info line that goes on after the address, failure an error line with
            // the address alone. Waiting for either ends a failed bind at once rather than at the
            // deadline. The comma after the port keeps 4000 from matching a line about 40001.
            return (log.level == "info" && log.text.rfind(listening + ", discovery ", 0) == 0) ||
                   (log.level == "error" && log.text == listening);
        },
        kDeadline);
    if (line) {
        // The wait gives only an index into the raw output lines, so the line is fetched and
        // parsed again to tell success from failure.
        const std::optional<LogLine> log = parseLogLine(server_->outputLines().at(*line));
        if (log && log->level == "info")
            return true;
    }
    printOutput(*server_);
    return false;
}

void ServerTest::stopServer(int signal)
{
    // A test may have stopped its server itself; TearDown then has nothing to do.
    if (!server_)
        return;
    const std::optional<int> code = server_->stop(signal, kDeadline);
    EXPECT_EQ(code, std::optional<int>(0)) << "the server ended with " << describeExit(code);
    // HasFailure also covers expectations that failed earlier in the test, so their report gets
    // the output even when the server ended well. It must be printed before the reset, which
    // discards the collected lines.
    if (code != std::optional<int>(0) || HasFailure())
        printOutput(*server_);
    server_.reset();
}

std::optional<uint64_t> ServerTest::accountsPeak() const
{
    std::ifstream report(dir_.file("report.txt"));
    std::string line;
    unsigned long long peak = 0;
    // Only the first line counts: "accountsPeak=1500" gives 1500, and a missing file or another
    // first line gives nothing.
    if (!std::getline(report, line) || std::sscanf(line.c_str(), "accountsPeak=%llu", &peak) != 1)
        return std::nullopt;
    return peak;
}

void ServerTest::TearDown()
{
    stopServer();
}

NumberedClient ServerTest::connectNumbered(const std::string& source, int receiveBuffer) const
{
    ProtocolClient client(port_, source, receiveBuffer);
    // The client's own address and port tell its line from those of other clients connecting at
    // the same time.
    const std::string tail = " connected (" + source + ":" + std::to_string(client.localPort()) + ")";
    unsigned number = 0;
    const std::optional<size_t> line = server_->waitForLog(
        [&](const LogLine& log) {
            if (log.level != "info" || log.text.rfind("Client #", 0) != 0 || log.text.size() <= tail.size() ||
                log.text.compare(log.text.size() - tail.size(), tail.size(), tail) != 0)
                return false;
            const std::string digits = log.text.substr(8, log.text.size() - tail.size() - 8);
            // Checked first because std::stoul throws on text without a number and would accept
            // one with other characters behind it.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            number = static_cast<unsigned>(std::stoul(digits));
            return true;
        },
        kDeadline);
    if (!line)
        throw std::runtime_error("no log line for the client on port " + std::to_string(client.localPort()));
    return {std::move(client), number, *line};
}

size_t ServerTest::expectLog(const std::string& text, const std::string& level, size_t from) const
{
    const std::optional<size_t> line = server_->waitForLog(level, text, kDeadline, from);
    if (!line) {
        // The test goes on after this failure, and a later search from the returned index starts
        // where this one did.
        ADD_FAILURE() << "no log line [" << level << "] " << text;
        return from;
    }
    return *line;
}

std::string ServerTest::sessionText(uint32_t id)
{
    // Eight digits and the terminating null: 0x2a gives "session #0000002a".
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", id);
    return std::string("session #") + digits;
}

namespace {

rlimit descriptorLimit(pid_t pid)
{
    rlimit limit{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0)
        throw std::runtime_error("cannot read the server's descriptor limit");
    return limit;
}

void setSoftDescriptorLimit(pid_t pid, rlim_t soft)
{
    // prlimit sets both limits at once, so the hard one is read first and passed back unchanged.
    rlimit limit = descriptorLimit(pid);
    limit.rlim_cur = soft;
    if (prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) != 0)
        throw std::runtime_error("cannot set the server's descriptor limit");
}

} // namespace

void ServerTest::exhaustServerDescriptors()
{
    std::set<rlim_t> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/fd"))
        used.insert(std::stoul(entry.path().filename().string()));
    // With 0, 1, 2 and 4 in use this ends at 3. A new descriptor must be below the soft limit, and
    // all numbers below 3 are taken; 4 stays open and usable.
    rlim_t lowestFree = 0;
    while (used.count(lowestFree))
        ++lowestFree;
    // A second call before the restore would save the lowered limit in place of the real one.
    savedDescriptorLimit_ = descriptorLimit(server_->pid()).rlim_cur;
    setSoftDescriptorLimit(server_->pid(), lowestFree);
}

void ServerTest::restoreServerDescriptors()
{
    // Needs exhaustServerDescriptors first: until then the saved limit is 0.
    setSoftDescriptorLimit(server_->pid(), savedDescriptorLimit_);
}

bool ServerTest::eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition comes before the clock, so it is tried at least once, even with a deadline of
    // 0, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ServerTest::simulator(const std::string& command)
{
    EXPECT_EQ(simulatorAnswer(command), "OK") << command;
}

std::string ServerTest::simulatorAnswer(const std::string& command)
{
    return simulator_->command(command);
}

} // namespace systest
