/*
 * Runs executeServiceCommands against a temporary unit folder and a shell script that stands in
 * for systemctl, both handed over through environment variables. A test fills in
 * CommandLineOptions and passes them to run(), then compares three things: the error and output of
 * the Outcome, the unit files left in the folder, and the systemctl calls the script wrote down.
 * Tests that need an installed service call install() first, which also clears the recorded calls,
 * so later expectations list just the calls of the step under test. The parameterised suites share
 * that fixture and take their options and expected results from tables.
 */
#include "server/ServiceController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/CommandLine.h"
#include "server/Service.h"
#include "tests/server/ServiceFakes.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// The path of the running test binary, which is what an installed ExecStart= is expected to name.
// readlink() writes no terminating zero, so the string is built from the returned length; a failed
// call gives an empty string.
std::string ownPath()
{
    char path[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// The words of an ExecStart= value, read by the unit file rules: specifiers
// first ("%%" is "%"), then the words, each quoted whole here, with C escapes
// inside; then variables ("$$" is "$"). Anything else fails the test: a
// specifier, a variable or an unquoted word would be the service's command
// line changed by the text of an option.
std::vector<std::string> execStartWords(const std::string& value)
{
    // Specifiers are resolved over the whole value before any quote is looked at, so a percent
    // sign counts inside quotes too: "100%%n.cfg" becomes 100%n.cfg, while a single % before the n
    // would be reported.
    std::string expanded;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%') {
            if (i + 1 == value.size() || value[i + 1] != '%') {
                ADD_FAILURE() << "a specifier in " << value;
                return {};
            }
            ++i;
        }
        expanded += value[i];
    }
    std::vector<std::string> words;
    size_t i = 0;
    while (i < expanded.size()) {
        if (expanded[i] == ' ') {
            ++i;
            continue;
        }
        if (expanded[i] != '"') {
            ADD_FAILURE() << "an unquoted word at " << i << " in " << value;
            return {};
        }
        std::string word;
        for (++i; i < expanded.size() && expanded[i] != '"'; ++i) {
            if (expanded[i] != '\\') {
                word += expanded[i];
                continue;
            }
            // The index moves on to the character after the backslash. at() throws if the value
            // ends there, so a dangling backslash ends the test instead of being read past.
            const char escaped = expanded.at(++i);
            if (escaped == 'x') {
                // With \x0a, i stands on the x, the two characters after it give 10, and i += 2
                // leaves i on the last digit for the loop to step over. Exactly two digits are
                // taken, so in \xdfe the e stays an ordinary character.
                word += char(std::stoi(expanded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else if (escaped == '\\' || escaped == '"') {
                word += escaped;
            } else {
                // Unlike the other checks this one does not return: the failure is recorded, the
                // unknown character is dropped and the rest of the value is still parsed.
                ADD_FAILURE() << "escape \\" << escaped << " in " << value;
            }
        }
        // Here i is on the closing quote, or at the end if there was none. The quote must be
        // followed by a blank or by nothing, so "a"b is refused rather than read as one word or
        // two.
        if (i == expanded.size() || (i + 1 < expanded.size() && expanded[i + 1] != ' ')) {
            ADD_FAILURE() << "a word that does not end with its quote in " << value;
            return {};
        }
        ++i;
        // Variables are resolved last and within one word, after its escapes are gone:
        // $$HOME/$${USER}.cfg becomes $HOME/${USER}.cfg. The result is not scanned again, so the
        // dollar signs it yields are plain text.
        std::string unexpanded;
        for (size_t k = 0; k < word.size(); ++k) {
            if (word[k] == '$') {
                if (k + 1 == word.size() || word[k + 1] != '$')
                    ADD_FAILURE() << "a variable in " << value;
                ++k;
            }
            unexpanded += word[k];
        }
        words.push_back(unexpanded);
    }
    return words;
}

// A unit folder and a systemctl that only writes down its arguments, one call
// a line, and fails (exit code 1) for the calls that hold the word in "fail".
class ServiceControllerTest : public testing::Test {
protected:
    ServiceControllerTest()
    {
        // The members are constructed before this body runs, so the path is known and the
        // environment already points at it, but the folder itself does not exist until now.
        std::filesystem::create_directory(units);
        // The script logs a call before it decides on failure, so a call that fails still shows up
        // in calls(). The blanks put around the arguments and the word make it match whole words:
        // "stop" hits "--no-block stop zolma.service", but "start" does not. A missing or empty
        // "fail" file lets each call succeed.
        writeScript(folder, "systemctl",
                    "printf '%s\\n' \"$*\" >> '" + folder.file("calls") + "'\n"
                    "fail=$(cat '" + folder.file("fail") + "' 2>/dev/null)\n"
                    "[ -n \"$fail\" ] && case \" $* \" in *\" $fail \"*) exit 1;; esac\n"
                    "exit 0\n");
    }

    void failOn(const std::string& word) { folder.write("fail", word); }
    std::vector<std::string> calls() const { return fileLines(folder.file("calls")); }
    // Removes the file rather than emptying it; the script's >> creates it again at the next call.
    // Tests that expect no calls therefore read a file that may not exist.
    void forgetCalls() const { std::filesystem::remove(folder.file("calls")); }
    std::string unit(const std::string& name) const { return units + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(unit(name)); }

    // The installed ExecStart= line, read back into its words.
    std::vector<std::string> installedCommand() const
    {
        // The first matching line is taken, and 10 is the length of "ExecStart=". Reading the
        // words back lets a test compare arguments without repeating the quoting rules.
        for (const std::string& line : fileLines(unit("zolma.service"))) {
            if (line.rfind("ExecStart=", 0) == 0)
                return execStartWords(line.substr(10));
        }
        ADD_FAILURE() << "no ExecStart= line";
        return {};
    }

    Outcome run(const CommandLineOptions& options) const
    {
        return outcomeOf([&] { executeServiceCommands(options); });
    }

    // Works on a copy of the options, so the caller's set is left without the install flag.
    // ASSERT_EQ leaves just this helper when it fails; the calling test is marked as failed but
    // carries on. Clearing the calls at the end hides "daemon-reload" and "enable" from the
    // expectations of the caller.
    void install(const CommandLineOptions& base = CommandLineOptions()) const
    {
        CommandLineOptions options = base;
        options.serviceInstall = true;
        ASSERT_EQ(run(options).error, "");
        forgetCalls();
    }

    // The order of these members matters: units and both environment settings are computed from
    // folder, so it has to be constructed first, and it is destroyed after them.
    TemporaryFolder folder;
    const std::string units = folder.file("units");
    const ScopedEnvironment unitFolder{"ZOLMA_SYSTEMD_UNIT_DIR", units};
    const ScopedEnvironment systemctl{"ZOLMA_SYSTEMCTL", folder.file("systemctl")};
};

// Both file names contain a blank, so an argument that is not quoted as a whole would break into
// two words. Log level 3 is expected to come out as the name "Info".
CommandLineOptions exampleOptions()
{
    CommandLineOptions options;
    options.configFile = "/etc/zolma/my config.cfg";
    options.logLevel = 3;
    options.logToFile = true;
    options.logFile = "/var/log/zolma/my log.txt";
    return options;
}

TEST_F(ServiceControllerTest, InstallWritesTheUnitFilesReloadsAndEnables)
{
    CommandLineOptions options = exampleOptions();
    options.serviceInstall = true;
    const Outcome outcome = run(options);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.output, "Service installed successfully\n");
    // The reload has to come first, because systemd must read the new unit files before it can
    // enable one of them. The timer is written as well but not enabled; it waits for the delayed
    // startup type.
    EXPECT_THAT(calls(), ElementsAre("daemon-reload", "--quiet enable zolma.service"));

    EXPECT_EQ(readWholeFile(unit("zolma.service")),
              "[Unit]\n"
              "Description=Qorvan ZOLMA Server\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"" + ownPath() + "\" \"--service\" \"-c\" \"/etc/zolma/my config.cfg\" \"-L\" \"Info\" "
              "\"-l/var/log/zolma/my log.txt\"\n"
              "ExecReload=/bin/kill -HUP $MAINPID\n"
              // A thread for each of 4096 connections and 1024 sessions, 12 of
              // the server and the library, 64 in reserve.
              "TasksMax=5197\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    EXPECT_EQ(readWholeFile(unit("zolma.timer")),
              "[Unit]\n"
              "Description=Qorvan ZOLMA Server, delayed start\n"
              "\n"
              "[Timer]\n"
              "OnBootSec=2min\n"
              "Unit=zolma.service\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    for (const char* name : {"zolma.service", "zolma.timer"}) {
        // The mask drops the file type and keeps the permission bits together with set-user-ID,
        // set-group-ID and sticky, so a stray special bit would fail the comparison too.
        struct stat status;
        ASSERT_EQ(stat(unit(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u) << name;
    }
    // The log file option reaches the service as one word: -l directly
    // followed by the name, without the quotes it carries for a command line
    // split at blanks.
    EXPECT_THAT(installedCommand(), ElementsAre(ownPath(), "--service", "-c", "/etc/zolma/my config.cfg", "-L", "Info",
                                                "-l/var/log/zolma/my log.txt"));
}

TEST_F(ServiceControllerTest, InstallWithoutOptionsRunsTheServiceAlone)
{
    install();
    EXPECT_THAT(installedCommand(), ElementsAre(ownPath(), "--service"));
    // An existing service file makes an installation fail, so it is removed before the second one.
    // The timer file of the first installation stays in place and must not get in the way.
    std::filesystem::remove(unit("zolma.service"));
    CommandLineOptions defaultLog;
    // Logging to a file without naming one is expected to give a bare "-l", with no empty word
    // after it.
    defaultLog.logToFile = true;
    install(defaultLog);
    EXPECT_THAT(installedCommand(), ElementsAre(ownPath(), "--service", "-l"));
}

// Texts of the options that must reach the service as they are, without
// adding a word, a line, a directive or an expansion.
struct QuotingCase {
    // Also used as the suffix of the generated test's name, so it has to be unique in its table
    // and made of letters, digits or underscores.
    const char* name;
    std::string text;
    std::string word; // as the unit file writes it; empty: not checked
};

// googletest finds this overload by the argument's type and uses it to describe the parameter in
// its reports, which keeps raw bytes and line breaks of the text out of them.
void PrintTo(const QuotingCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceQuotingTest : public ServiceControllerTest, public testing::WithParamInterface<QuotingCase> {};

// The same text is sent through both forms of argument: as a word of its own after "-c", and
// joined to "-l" in a single word. Both must come back byte for byte.
TEST_P(ServiceQuotingTest, OptionTextsReachTheServiceUnchanged)
{
    const QuotingCase& c = GetParam();
    CommandLineOptions options;
    options.configFile = c.text;
    options.logToFile = true;
    options.logFile = c.text;
    install(options);

    EXPECT_THAT(installedCommand(), ElementsAre(ownPath(), "--service", "-c", c.text, "-l" + c.text));
    const std::vector<std::string> lines = fileLines(unit("zolma.service"));
    // The unit has 11 lines when no text breaks out of its own. A raw line feed in the
    // "NewLineWithDirective" text would add two for each of the two options that carry it.
    EXPECT_EQ(lines.size(), 11u) << readWholeFile(unit("zolma.service"));
    if (!c.word.empty()) {
        // Index 5 is the ExecStart= line. The blanks on both sides pin the complete word, and the
        // one behind it is there because the "-l" word follows.
        EXPECT_NE(lines.at(5).find(" \"-c\" " + c.word + " "), std::string::npos) << lines.at(5);
    }
}

// The expected words show which characters change: % and $ are doubled, quotes and backslashes get
// a backslash, and control characters and bytes that are not valid UTF-8 become \x with two
// digits. Valid UTF-8, blanks and single quotes stay as they are. The Latin-1 text is split into
// two literals because a C++ hex escape would otherwise take in the e that follows.
INSTANTIATE_TEST_SUITE_P(
    ServiceController, ServiceQuotingTest,
    testing::Values(QuotingCase{"Blank", "/etc/my zolma.cfg", "\"/etc/my zolma.cfg\""},
                    QuotingCase{"Percent", "100%n.cfg", "\"100%%n.cfg\""},
                    QuotingCase{"Dollar", "$HOME/${USER}.cfg", "\"$$HOME/$${USER}.cfg\""},
                    QuotingCase{"Quotes", "say \"hi\" 'there'", "\"say \\\"hi\\\" 'there'\""},
                    QuotingCase{"Backslash", "C:\\x.cfg\\", "\"C:\\\\x.cfg\\\\\""},
                    QuotingCase{"NewLineWithDirective", "/a.cfg\nExecStartPre=/bin/rm -rf /\n[Install]",
                                "\"/a.cfg\\x0aExecStartPre=/bin/rm -rf /\\x0a[Install]\""},
                    QuotingCase{"ControlCharacters", "a\tb\rc\x7f", "\"a\\x09b\\x0dc\\x7f\""},
                    QuotingCase{"Separator", ";", "\";\""},
                    QuotingCase{"TrailingBackslashThenQuote", "x\\\" \"--service-uninstall", ""},
                    QuotingCase{"LooksLikeTheLogFileOption", "-l\"x\"", "\"-l\\\"x\\\"\""},
                    // systemd ignores a line that is not UTF-8; the service
                    // still gets the bytes.
                    QuotingCase{"Latin1", "/etc/gr\xfc\xdf" "e.cfg", "\"/etc/gr\\xfc\\xdfe.cfg\""},
                    QuotingCase{"Utf8", "/etc/gr\xc3\xbc\xc3\x9f \xe2\x82\xac.cfg",
                                "\"/etc/gr\xc3\xbc\xc3\x9f \xe2\x82\xac.cfg\""}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return info.param.name; });

TEST_F(ServiceControllerTest, SystemdAcceptsTheUnitFile)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    CommandLineOptions options;
    // One name combines a specifier, a variable, a quote, a backslash, and line feeds that would
    // open a second [Service] section with its own ExecStart=.
    options.configFile = "/a b/%n$HOME\"\\\n[Service]\nExecStart=/bin/false \xc3\xbc";
    options.logLevel = 1;
    options.logToFile = true;
    // A Latin-1 name and a noncharacter: neither is UTF-8 that systemd takes.
    options.logFile = "/var/log/a b\xfc\xef\xbf\xbe.log";
    install(options);
    // It reads the unit as the service manager would and reports any setting
    // it cannot take; it changes nothing.
    const std::string command = "/usr/bin/systemd-analyze verify '" + unit("zolma.service") + "' > '"
        + folder.file("verify") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readWholeFile(folder.file("verify"));
    // Only output that mentions zolma counts as a complaint about this unit, so remarks about
    // other units do not fail the test.
    EXPECT_EQ(readWholeFile(folder.file("verify")).find("zolma"), std::string::npos)
        << readWholeFile(folder.file("verify"));
}

TEST_F(ServiceControllerTest, UninstallStopsDisablesRemovesAndReloads)
{
    install();
    // Setting the type to disabled first creates zolma.service.d/disabled.conf, so the check for
    // an empty folder at the end also covers that file and its directory.
    CommandLineOptions disabled;
    disabled.serviceSetStartup = true;
    disabled.serviceStartupType = ServiceStartupDisabled;
    ASSERT_EQ(run(disabled).error, "");
    forgetCalls();

    CommandLineOptions options;
    options.serviceUninstall = true;
    const Outcome outcome = run(options);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.output, "Service uninstalled successfully\n");
    // Disabling comes before the files are removed, since systemctl reads the [Install] sections
    // to find the links to undo. The reload comes last, so that systemd forgets the removed units.
    EXPECT_THAT(calls(), ElementsAre("--no-block stop zolma.service", "--quiet disable zolma.service zolma.timer",
                                     "daemon-reload"));
    EXPECT_THAT(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(units), {}), IsEmpty());
}

struct StartupCase {
    const char* name;
    ServiceStartupType type;
    // The complete list of calls for one change of type, the same whichever type was set before.
    std::vector<std::string> calls;
    // Whether the drop-in file that refuses a manual start must exist afterwards.
    bool refusesStart;
};

void PrintTo(const StartupCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceStartupTest : public ServiceControllerTest, public testing::WithParamInterface<StartupCase> {};

TEST_P(ServiceStartupTest, EnablesTheServiceOrItsTimer)
{
    // With four earlier types for each of the four cases this covers 16 changes, including setting
    // a type that is already set. The calls are cleared between the two runs, so just the second
    // change is compared.
    install();
    // From every other type, so that what the last type left is undone.
    for (const ServiceStartupType earlier :
         {ServiceStartupAuto, ServiceStartupAutoDelayed, ServiceStartupManual, ServiceStartupDisabled}) {
        CommandLineOptions options;
        options.serviceSetStartup = true;
        options.serviceStartupType = earlier;
        ASSERT_EQ(run(options).error, "");
        forgetCalls();
        options.serviceStartupType = GetParam().type;
        const Outcome outcome = run(options);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.output, "Service startup type configured successfully\n");
        EXPECT_THAT(calls(), ElementsAreArray(GetParam().calls)) << "after " << earlier;
        EXPECT_EQ(exists("zolma.service.d/disabled.conf"), GetParam().refusesStart) << "after " << earlier;
    }
    if (GetParam().refusesStart) {
        EXPECT_EQ(readWholeFile(unit("zolma.service.d/disabled.conf")), "[Unit]\nRefuseManualStart=yes\n");
    }
}

const std::string reload = "daemon-reload";
// Both units are disabled in one call, so a change of type need not know which of them was
// enabled.
const std::string disableBoth = "--quiet disable zolma.service zolma.timer";

// Manual and Disabled make the same calls and differ just in the drop-in: a manual service can
// still be started on request, a disabled one refuses.
INSTANTIATE_TEST_SUITE_P(
    ServiceController, ServiceStartupTest,
    testing::Values(
        StartupCase{"Auto", ServiceStartupAuto, {reload, disableBoth, "--quiet enable zolma.service"}, false},
        StartupCase{"AutoDelayed", ServiceStartupAutoDelayed, {reload, disableBoth, "--quiet enable zolma.timer"}, false},
        StartupCase{"Manual", ServiceStartupManual, {reload, disableBoth}, false},
        StartupCase{"Disabled", ServiceStartupDisabled, {reload, disableBoth}, true}),
    [](const testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// Several operations at once run in their fixed order, each with its line.
struct SequenceCase {
    const char* name;
    CommandLineOptions options;
    // When set, install() runs first and its calls are forgotten, so the expected calls begin with
    // those of the options.
    bool installedBefore;
    std::vector<std::string> calls;
    std::string output;
};

void PrintTo(const SequenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceSequenceTest : public ServiceControllerTest, public testing::WithParamInterface<SequenceCase> {};

TEST_P(ServiceSequenceTest, RunsInTheFixedOrder)
{
    if (GetParam().installedBefore)
        install();
    const Outcome outcome = run(GetParam().options);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.output, GetParam().output);
    EXPECT_THAT(calls(), ElementsAreArray(GetParam().calls));
}

// Lets a table row build its options in place: it starts from the defaults, applies the given
// function to them and returns the result.
template <typename Change>
CommandLineOptions with(Change change)
{
    CommandLineOptions options;
    change(options);
    return options;
}

const CommandLineOptions installing = with([](CommandLineOptions& o) { o.serviceInstall = true; });
const CommandLineOptions uninstalling = with([](CommandLineOptions& o) { o.serviceUninstall = true; });
const CommandLineOptions settingStartup = with([](CommandLineOptions& o) { o.serviceSetStartup = true; });
const CommandLineOptions starting = with([](CommandLineOptions& o) { o.serviceStart = true; });
const CommandLineOptions stopping = with([](CommandLineOptions& o) { o.serviceStop = true; });

// The order comes from the code under test, not from the order in which a row sets its flags. In
// "UninstallThenStop" the first stop belongs to the uninstallation and prints no line of its own;
// the second is the requested one and still counts as a success after the unit files are gone.
INSTANTIATE_TEST_SUITE_P(
    ServiceController, ServiceSequenceTest,
    testing::Values(
        SequenceCase{"Start", starting, true,
                     {"--no-block start zolma.service"}, "Service started successfully\n"},
        SequenceCase{"Stop", stopping, true,
                     {"--no-block stop zolma.service"}, "Service stopped successfully\n"},
        // A restart waits for the stop before it asks for the start.
        SequenceCase{"Restart",
                     with([](CommandLineOptions& o) { o.serviceStop = o.serviceStart = true; }),
                     true,
                     {"stop zolma.service", "--no-block start zolma.service"},
                     "Service stopped successfully\nService started successfully\n"},
        // Created with automatic start, then set to start on demand.
        SequenceCase{"InstallManualRestart",
                     with([](CommandLineOptions& o) {
                         o.serviceInstall = o.serviceSetStartup = o.serviceStop = o.serviceStart = true;
                         o.serviceStartupType = ServiceStartupManual;
                     }),
                     false,
                     {"daemon-reload", "--quiet enable zolma.service", "daemon-reload", disableBoth,
                      "stop zolma.service", "--no-block start zolma.service"},
                     "Service installed successfully\nService startup type configured successfully\n"
                     "Service stopped successfully\nService started successfully\n"},
        SequenceCase{"UninstallThenStop",
                     with([](CommandLineOptions& o) { o.serviceUninstall = o.serviceStop = true; }),
                     true,
                     {"--no-block stop zolma.service", disableBoth, "daemon-reload", "--no-block stop zolma.service"},
                     "Service uninstalled successfully\nService stopped successfully\n"}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// Each failure ends the sequence with its one message; what came before it
// has printed its line.
struct FailureCase {
    const char* name;
    CommandLineOptions options;
    bool installedBefore;
    // Empty when the failure comes from the state of the unit folder, such as a service that is
    // already installed or not installed at all.
    std::string failingWord; // the systemctl calls holding it fail
    std::string message;
    std::string output;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceFailureTest : public ServiceControllerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ServiceFailureTest, EndsWithItsMessage)
{
    const FailureCase& c = GetParam();
    if (c.installedBefore)
        install();
    // Must come after install(), which would otherwise fail itself for words such as "enable".
    failOn(c.failingWord);
    const Outcome outcome = run(c.options);
    EXPECT_EQ(outcome.error, c.message);
    EXPECT_EQ(outcome.output, c.output);
}

// An uninstallation whose stop fails reports the message of the stop, not its own. "StartupEnable"
// needs the delayed type, because the manual type makes no enable call. In "StartupAfterInstall"
// the word "disable" first occurs in the startup step, so the installation succeeds and prints its
// line, while the start that was also asked for prints nothing.
INSTANTIATE_TEST_SUITE_P(
    ServiceController, ServiceFailureTest,
    testing::Values(
        FailureCase{"InstallReload", installing, false,
                    "daemon-reload", "Failed to install service", ""},
        FailureCase{"InstallEnable", installing, false, "enable",
                    "Failed to install service", ""},
        FailureCase{"InstalledAlready", installing, true, "",
                    "Failed to install service", ""},
        FailureCase{"UninstallNotInstalled", uninstalling, false, "",
                    "Failed to uninstall service", ""},
        FailureCase{"UninstallDisable", uninstalling, true,
                    "disable", "Failed to uninstall service", ""},
        FailureCase{"UninstallStop", uninstalling, true, "stop",
                    "Failed to stop service", ""},
        FailureCase{"StartupNotInstalled", settingStartup, false, "",
                    "Failed to configure startup type service", ""},
        FailureCase{"StartupEnable",
                    with([](CommandLineOptions& o) {
                        o.serviceSetStartup = true;
                        o.serviceStartupType = ServiceStartupAutoDelayed;
                    }),
                    true, "enable", "Failed to configure startup type service", ""},
        FailureCase{"Start", starting, true, "start",
                    "Failed to start service", ""},
        FailureCase{"Stop", stopping, true, "stop",
                    "Failed to stop service", ""},
        FailureCase{"StartupAfterInstall",
                    with([](CommandLineOptions& o) {
                        o.serviceInstall = o.serviceSetStartup = o.serviceStart = true;
                        o.serviceStartupType = ServiceStartupManual;
                    }),
                    false, "disable", "Failed to configure startup type service", "Service installed successfully\n"},
        FailureCase{"StartAfterRestartStop",
                    with([](CommandLineOptions& o) { o.serviceStop = o.serviceStart = true; }),
                    true, "start", "Failed to start service", "Service stopped successfully\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ServiceControllerTest, AFailedInstallationLeavesNoUnitFile)
{
    failOn("enable");
    CommandLineOptions options;
    options.serviceInstall = true;
    // The start is requested as well to show that it is not reached: the recorded calls end with
    // the enable that failed.
    options.serviceStart = true;
    EXPECT_EQ(run(options).error, "Failed to install service");
    EXPECT_FALSE(exists("zolma.service"));
    EXPECT_FALSE(exists("zolma.timer"));
    EXPECT_THAT(calls(), ElementsAre("daemon-reload", "--quiet enable zolma.service"));
}

TEST_F(ServiceControllerTest, AFailedStopBeforeUninstallKeepsTheService)
{
    install();
    // Set after the installation, so it affects just the stop that begins the uninstallation. That
    // single recorded call shows that nothing was disabled before the failure.
    failOn("stop");
    CommandLineOptions options;
    options.serviceUninstall = true;
    EXPECT_EQ(run(options).error, "Failed to stop service");
    EXPECT_TRUE(exists("zolma.service"));
    EXPECT_THAT(calls(), ElementsAre("--no-block stop zolma.service"));
}

TEST_F(ServiceControllerTest, AnExistingUnitFileIsNeitherReplacedNorFollowed)
{
    // Not ours: a file, and a link to a file elsewhere.
    folder.write("units/zolma.service", "mine\n");
    CommandLineOptions options;
    options.serviceInstall = true;
    EXPECT_EQ(run(options).error, "Failed to install service");
    EXPECT_EQ(readWholeFile(unit("zolma.service")), "mine\n");
    std::filesystem::remove(unit("zolma.service"));
    // Writing through the link would overwrite the file it points to, so that file's content is
    // compared afterwards. The empty list of calls covers both attempts: each is refused before
    // systemctl is run.
    std::filesystem::create_symlink(folder.write("elsewhere", "theirs\n"), unit("zolma.service"));
    EXPECT_EQ(run(options).error, "Failed to install service");
    EXPECT_EQ(readWholeFile(folder.file("elsewhere")), "theirs\n");
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(ServiceControllerTest, NoServiceManagerWithoutTheUnitFolderOrSystemctl)
{
    CommandLineOptions options;
    options.serviceStart = true;
    // Each row breaks one setting: a unit folder that does not exist, a unit folder that is really
    // a file, and a systemctl that does not exist.
    const std::pair<const char*, std::string> replacements[] = {
        {"ZOLMA_SYSTEMD_UNIT_DIR", folder.file("none")},
        {"ZOLMA_SYSTEMD_UNIT_DIR", folder.file("systemctl")}, // not a folder
        {"ZOLMA_SYSTEMCTL", folder.file("none")},
    };
    for (const auto& [name, value] : replacements) {
        // Lives for one turn of the loop, on top of the fixture's own setting of the same
        // variable.
        const ScopedEnvironment replaced(name, value);
        EXPECT_EQ(run(options).error, "Failed to open service manager") << name << "=" << value;
    }
    // In the first two rows the script is there and would have logged a call, so the empty list
    // shows that the unit folder is checked before systemctl is used.
    EXPECT_THAT(calls(), IsEmpty());
}

} // namespace
