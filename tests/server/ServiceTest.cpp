#include "server/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "server/RunLoop.h"
#include "tests/server/RecordingLog.h"
#include "tests/server/ServiceFakes.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

std::vector<uint32_t> queuedCommands()
{
    std::vector<uint32_t> commands;
    ServerCommand command;
    while (popCommand(command))
        commands.push_back(command);
    return commands;
}

struct ControlCase {
    const char* name;
    uint32_t control;
    std::vector<uint32_t> commands;
    std::vector<std::string> lines;
    uint32_t state; // of the running service, after the control
};

void PrintTo(const ControlCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceControlTest : public testing::TestWithParam<ControlCase> {
protected:
    ServiceControlTest() { queuedCommands(); }
    ~ServiceControlTest() override { queuedCommands(); }
    RecordingLog log{LogLevelInfo};
};

TEST_P(ServiceControlTest, QueuesTheCommandAndLogsIt)
{
    g_serviceStatus = ServiceStatus{ServiceRunning, 0, {}};
    serviceCtrlHandler(GetParam().control);
    EXPECT_EQ(queuedCommands(), GetParam().commands);
    EXPECT_EQ(log.texts(LogLevelInfo), GetParam().lines);
    // The stop is pending as soon as it is taken, before the run loop has
    // seen the command; a reload is pending only once the run loop takes it.
    EXPECT_EQ(g_serviceStatus.currentState, GetParam().state);
    g_serviceStatus = ServiceStatus{};
}

INSTANTIATE_TEST_SUITE_P(
    Service, ServiceControlTest,
    testing::Values(
        ControlCase{"Stop", ServiceControlStop, {ServerCommandStop}, {"Stopping Service"}, ServiceStopPending},
        ControlCase{"Shutdown", ServiceControlShutdown, {ServerCommandStop}, {"Stopping Service"}, ServiceStopPending},
        ControlCase{"Reload", ServiceControlReload, {ServerCommandReload}, {"Reloading configuration"}, ServiceRunning},
        // Only the status is reported again; without a registered handler
        // there is nowhere to report it.
        ControlCase{"Interrogate", ServiceControlInterrogate, {}, {}, ServiceRunning},
        ControlCase{"Unknown", 129, {}, {}, ServiceRunning}),
    [](const testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

TEST(ServiceElevation, IsTheEffectiveUserRoot)
{
    EXPECT_EQ(isElevated(), geteuid() == 0);
    if (geteuid() != 0)
        GTEST_SKIP() << "the other user's side needs root";
    // Another effective user in a child of its own, so this process keeps its
    // rights: 1 when elevated, 0 when not, 2 when the user cannot be taken.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(seteuid(65534) != 0 ? 2 : isElevated() ? 1 : 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string ownPath()
{
    char path[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// A PATH of one folder, in which the test puts a sudo or a pkexec that writes
// down each call, one line of bracketed arguments, writes a line on standard
// output and one on standard error, and then does what the test says.
class RelaunchTest : public testing::Test {
protected:
    RelaunchTest() { std::filesystem::create_directory(bin); }

    void fake(const std::string& name, const std::string& body) const
    {
        writeScript(folder, "bin/" + name,
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + folder.file("calls") + "'\n"
                    "echo >> '" + folder.file("calls") + "'\n" + body);
    }
    // A sudo whose "sudo -v" ends with validated and whose run of the copy
    // does run.
    void fakeSudo(int validated, const std::string& run) const
    {
        fake("sudo", "[ \"$1\" = -v ] && exit " + std::to_string(validated) + "\n"
                     "echo 'Service installed successfully'\necho 'copy error' >&2\n" + run + "\n");
    }

    Outcome relaunch(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), "zolma");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        return outcomeOf([&] { relaunchElevated(int(arguments.size()), argv.data()); });
    }

    std::vector<std::string> calls() const { return fileLines(folder.file("calls")); }

    TemporaryFolder folder;
    const std::string bin = folder.file("bin");
    const ScopedEnvironment path{"PATH", bin};
};

TEST_F(RelaunchTest, SudoAsksFirstThenRunsTheCopyWithTheSameArguments)
{
    fakeSudo(0, "exit 0");
    testing::internal::CaptureStderr();
    const Outcome outcome = relaunch({"--service-install", "-c", "/my folder/zolma.cfg", "-l\"/a b.log\""});
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(calls(), ElementsAre("[-v]", "[-n][" + ownPath() + "][--service-install][-c][/my folder/zolma.cfg]"
                                             "[-l\"/a b.log\"]"));
    // The copy's success lines are not this copy's; its errors are shown.
    EXPECT_EQ(outcome.output, "");
    EXPECT_THAT(error, HasSubstr("copy error"));
}

struct RelaunchCase {
    const char* name;
    std::string sudo;   // the fake's body; none when empty
    std::string pkexec; // the same
    std::string message;
    size_t calls;
};

void PrintTo(const RelaunchCase& c, std::ostream* out)
{
    *out << c.name;
}

class RelaunchFailureTest : public RelaunchTest, public testing::WithParamInterface<RelaunchCase> {};

TEST_P(RelaunchFailureTest, FailsWithItsMessage)
{
    const RelaunchCase& c = GetParam();
    if (!c.sudo.empty())
        fake("sudo", c.sudo);
    if (!c.pkexec.empty())
        fake("pkexec", c.pkexec);
    const Outcome outcome = relaunch({"--service-start"});
    EXPECT_EQ(outcome.error, c.message);
    EXPECT_EQ(calls().size(), c.calls);
}

const std::string kNoPrivileges = "Failed to get Administrator privileges, service settings not changed";

INSTANTIATE_TEST_SUITE_P(
    Service, RelaunchFailureTest,
    testing::Values(RelaunchCase{"NeitherSudoNorPkexec", "", "", kNoPrivileges, 0},
                    RelaunchCase{"SudoRefused", "[ \"$1\" = -v ] && exit 1\nexit 0", "exit 0", kNoPrivileges, 1},
                    RelaunchCase{"CopyFailed", "[ \"$1\" = -v ] && exit 0\nexit 1", "", "Changing service settings failed", 2},
                    RelaunchCase{"CopyKilled", "[ \"$1\" = -v ] && exit 0\nkill -TERM $$", "",
                                 "Changing service settings failed", 2},
                    RelaunchCase{"PkexecSucceeded", "", "exit 0", "", 1},
                    RelaunchCase{"PkexecDismissed", "", "exit 126", kNoPrivileges, 1},
                    RelaunchCase{"PkexecRefused", "", "exit 127", kNoPrivileges, 1},
                    RelaunchCase{"PkexecCopyFailed", "", "exit 1", "Changing service settings failed", 1}),
    [](const testing::TestParamInfo<RelaunchCase>& info) { return info.param.name; });

TEST_F(RelaunchTest, PkexecWhereThereIsNoSudo)
{
    fake("pkexec", "exit 0");
    EXPECT_EQ(relaunch({"--service-stop", "-L", "info"}).error, "");
    EXPECT_THAT(calls(), ElementsAre("[" + ownPath() + "][--service-stop][-L][info]"));
}

TEST_F(RelaunchTest, ACopyThatTakesLongerThanFiveSecondsFails)
{
    // The copy goes on; it is ended here by the id it wrote down.
    fakeSudo(0, "echo $$ > '" + folder.file("pid") + "'\nexec /bin/sleep 60 </dev/null >/dev/null 2>&1");
    testing::internal::CaptureStderr();
    const Outcome outcome = relaunch({"--service-restart"});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.error, "WaitForSingleObject failed");
    const std::vector<std::string> pid = fileLines(folder.file("pid"));
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_EQ(kill(pid_t(std::stoi(pid[0])), SIGKILL), 0);
}

} // namespace
