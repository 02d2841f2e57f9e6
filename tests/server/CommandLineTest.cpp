/*
 * Exercises command line parsing, the usage and version texts, and the arguments handed to an
 * installed service. Parameterised suites split the parsing by outcome: filled options, a report
 * with a false result, or an exit with code 1. Parse builds an argv and keeps the resulting
 * options, and fields() makes two option sets comparable. The service tests go the other way,
 * turning options back into arguments, and one feeds these to the parser again to see that both
 * sides agree.
 */
#include "tests/support/UsageText.h"
#include "server/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "server/BuildId.h"

namespace {

using testing::Eq;

// Runs parseCommandLine on "zolma" followed by the words, in this process.
struct Parse {
    // argv holds pointers into words, so it is filled after the program name has been inserted,
    // which may move the strings. words must not change afterwards, and a copy of a Parse would
    // still point into the strings of the original.
    explicit Parse(std::vector<std::string> arguments) : words(std::move(arguments))
    {
        words.insert(words.begin(), "zolma");
        for (std::string& word : words)
            argv.push_back(word.data());
        // argv[argc] is null, as for main(); the count given to the parser leaves it out.
        argv.push_back(nullptr);
    }
    bool run() { return parseCommandLine(static_cast<int>(words.size()), argv.data(), options); }

    std::vector<std::string> words;
    std::vector<char*> argv;
    CommandLineOptions options;
};

auto fields(const CommandLineOptions& o)
{
    // Comparison sees the fields named here and no others: an option added to CommandLineOptions
    // goes unchecked until it joins this tuple.
    return std::make_tuple(o.help, o.version, o.configFile, o.configTest, o.logToFile, o.logFile, o.logLevel,
                           o.runAsService, o.serviceUninstall, o.serviceInstall, o.serviceSetStartup,
                           o.serviceStartupType, o.serviceStop, o.serviceStart);
}

// Applies a change to default options, so an expected value spells out what differs and also
// asserts that the rest keeps its default.
template <typename Change>
CommandLineOptions optionsWith(Change change)
{
    CommandLineOptions options;
    change(options);
    return options;
}

struct ValidCase {
    const char* title;
    std::vector<std::string> words;
    CommandLineOptions expected;
};

std::ostream& operator<<(std::ostream& out, const ValidCase& c) { return out << c.title; }

class ValidCommandLine : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidCommandLine, FillsTheOptions)
{
    Parse parse(GetParam().words);
    testing::internal::CaptureStderr();
    bool valid = parse.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(valid);
    EXPECT_EQ(fields(parse.options), fields(GetParam().expected));
}

// Names are matched regardless of case and stored as numbers: for log levels none is 0, warning 2,
// info 3; for startup types auto-delayed is 1, disabled 3. -l takes its value attached, so -tl
// sets both flags and names no file. Help and version end the scan where they stand: "-t -h -L
// verbose" keeps the -t and does not reach the bad level, which would end the process.
INSTANTIATE_TEST_SUITE_P(
    Options, ValidCommandLine,
    testing::Values(
        ValidCase{"none", {}, {}},
        ValidCase{"config and test", {"-c", "a.cfg", "-t"},
                  optionsWith([](auto& o) { o.configFile = "a.cfg"; o.configTest = true; })},
        ValidCase{"long config attached", {"--config=b.cfg"}, optionsWith([](auto& o) { o.configFile = "b.cfg"; })},
        ValidCase{"last config wins", {"-c", "a.cfg", "--config", "b.cfg"},
                  optionsWith([](auto& o) { o.configFile = "b.cfg"; })},
        ValidCase{"level upper case", {"-L", "WARNING"}, optionsWith([](auto& o) { o.logLevel = 2; })},
        ValidCase{"level mixed case", {"--loglevel=Warning"}, optionsWith([](auto& o) { o.logLevel = 2; })},
        ValidCase{"level none attached", {"-Lnone"}, optionsWith([](auto& o) { o.logLevel = 0; })},
        ValidCase{"last level wins", {"-L", "error", "-L", "info"}, optionsWith([](auto& o) { o.logLevel = 3; })},
        ValidCase{"log file default", {"-l"}, optionsWith([](auto& o) { o.logToFile = true; })},
        ValidCase{"log file long default", {"--logfile"}, optionsWith([](auto& o) { o.logToFile = true; })},
        ValidCase{"log file attached", {"-lzolma.log"},
                  optionsWith([](auto& o) { o.logToFile = true; o.logFile = "zolma.log"; })},
        ValidCase{"log file long attached", {"--logfile=/tmp/z.log"},
                  optionsWith([](auto& o) { o.logToFile = true; o.logFile = "/tmp/z.log"; })},
        ValidCase{"combined short options", {"-tl"}, optionsWith([](auto& o) { o.configTest = o.logToFile = true; })},
        ValidCase{"options after a word are still options", {"-t", "--service", "-cx.cfg"},
                  optionsWith([](auto& o) { o.configTest = o.runAsService = true; o.configFile = "x.cfg"; })},
        ValidCase{"startup type", {"--service-startup", "Auto-Delayed"},
                  optionsWith([](auto& o) { o.serviceSetStartup = true; o.serviceStartupType = 1; })},
        ValidCase{"startup disabled", {"--service-startup=DISABLED"},
                  optionsWith([](auto& o) { o.serviceSetStartup = true; o.serviceStartupType = 3; })},
        ValidCase{"install and start", {"--service-install", "--service-start"},
                  optionsWith([](auto& o) { o.serviceInstall = o.serviceStart = true; })},
        ValidCase{"uninstall and stop", {"--service-uninstall", "--service-stop"},
                  optionsWith([](auto& o) { o.serviceUninstall = o.serviceStop = true; })},
        ValidCase{"restart is stop and start", {"--service-restart"},
                  optionsWith([](auto& o) { o.serviceStop = o.serviceStart = true; })},
        ValidCase{"help stops before a bad level", {"-t", "-h", "-L", "verbose", "stray"},
                  optionsWith([](auto& o) { o.configTest = o.help = true; })},
        ValidCase{"version stops before a stray word", {"--version", "stray"},
                  optionsWith([](auto& o) { o.version = true; })}));

struct InvalidCase {
    const char* title;
    std::vector<std::string> words;
    const char* error; // the start of what appears on standard error
};

std::ostream& operator<<(std::ostream& out, const InvalidCase& c) { return out << c.title; }

class InvalidCommandLine : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidCommandLine, ReportsAndAnswersFalse)
{
    Parse parse(GetParam().words);
    testing::internal::CaptureStderr();
    bool valid = parse.run();
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(valid);
    // A substring, since getopt puts the program name before its own messages.
    EXPECT_THAT(error, testing::HasSubstr(GetParam().error));
}

// In the first three cases the parser rejects a word left over: -l does not take the next word as
// its file, and after -- even -t is a plain word. The other four messages come from getopt.
INSTANTIATE_TEST_SUITE_P(
    Options, InvalidCommandLine,
    testing::Values(InvalidCase{"stray word", {"-t", "stray"}, "Invalid argument: stray\n"},
                    InvalidCase{"word after a separate -l", {"-l", "zolma.log"}, "Invalid argument: zolma.log\n"},
                    InvalidCase{"word after --", {"--", "-t"}, "Invalid argument: -t\n"},
                    InvalidCase{"unknown short option", {"-x"}, "invalid option"},
                    InvalidCase{"unknown long option", {"--bogus"}, "unrecognized option"},
                    InvalidCase{"missing config file", {"-c"}, "requires an argument"},
                    InvalidCase{"missing startup type", {"--service-startup"}, "requires an argument"}));

TEST(CommandLineTest, ParsesAgainInTheSameProcess)
{
    // getopt keeps a scan position between calls; every parse starts afresh.
    Parse first({"-t", "-L", "info"});
    ASSERT_TRUE(first.run());
    // Neither -t nor -L is given here, so a true flag or a level other than -1 would have leaked
    // from the first parse.
    Parse second({"-c", "b.cfg"});
    ASSERT_TRUE(second.run());
    EXPECT_EQ(second.options.configFile, "b.cfg");
    EXPECT_FALSE(second.options.configTest);
    EXPECT_EQ(second.options.logLevel, -1);
}

struct ExitCase {
    const char* title;
    std::vector<std::string> words;
    const char* error; // all of standard error
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) { return out << c.title; }

class ExitingCommandLine : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitingCommandLine, EndsTheProcessWithCodeOne)
{
    // This style runs the test binary again for the child instead of continuing a forked copy,
    // which matters when other threads exist. The exit happens in that child, and its whole
    // standard error must equal the text.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Parse(GetParam().words).run(), testing::ExitedWithCode(1), Eq(std::string(GetParam().error)));
}

// Bad names are reported in lower case, VERBOSE as verbose. Values are checked as they are read,
// so a later -h comes too late to prevent the exit. Installing together with uninstalling is
// refused with one fixed message, whichever comes first and even with -t between them.
INSTANTIATE_TEST_SUITE_P(
    Options, ExitingCommandLine,
    testing::Values(
        ExitCase{"unknown level", {"-L", "verbose"}, "Invalid log level: verbose\n"},
        ExitCase{"unknown level lower-cased", {"--loglevel=VERBOSE"}, "Invalid log level: verbose\n"},
        ExitCase{"level checked before a later help", {"-L", "verbose", "-h"}, "Invalid log level: verbose\n"},
        ExitCase{"unknown startup type", {"--service-startup", "Boot"}, "Invalid startup type: boot\n"},
        ExitCase{"uninstall then install", {"--service-uninstall", "--service-install"},
                 "Invalid argument combination --service-install --service-uninstall\n"},
        ExitCase{"install then uninstall", {"--service-install", "-t", "--service-uninstall"},
                 "Invalid argument combination --service-install --service-uninstall\n"}));

std::string capturedStdout(void (*print)())
{
    testing::internal::CaptureStdout();
    print();
    // Text still in the buffer of std::cout would miss the capture, which ends on the next line.
    std::cout.flush();
    return testing::internal::GetCapturedStdout();
}

// A final newline adds no empty entry, but blank lines inside the text are kept, so the index is
// the line's position from 0.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

TEST(CommandLineTest, UsageText)
{
    EXPECT_EQ(capturedStdout(printUsage), kUsageText);
}

// The commit id of the source tree, or empty when git cannot tell.
std::string sourceRevision()
{
    // ZOLMA_SOURCE_DIR is a string literal joined in at compile time; the quotes keep a path with
    // spaces in one piece.
    std::string command = "git -C '" ZOLMA_SOURCE_DIR "' rev-parse --verify -q HEAD 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    char buffer[128] = {};
    std::string revision = std::fgets(buffer, sizeof buffer, pipe) != nullptr ? buffer : "";
    // The exit status is known only after closing. A failed git counts as no revision, whatever
    // was read.
    if (pclose(pipe) != 0)
        return std::string();
    return revision;
}

TEST(CommandLineTest, VersionTextNamesBuildAndInstrumentLibrary)
{
    std::vector<std::string> text = lines(capturedStdout(printVersion));
    ASSERT_EQ(text.size(), 3u);
    EXPECT_THAT(text[0], testing::MatchesRegex("zolma 1\\.0\\.5 \\[[0-9a-f]{26}\\]"));
    // The simulated library is 1.2.3.4 "-sim"; the build part is not shown.
    EXPECT_EQ(text[1], "  libqorvan 1.2.3-sim [515653494d000100]");
    EXPECT_FALSE(text[2].empty());
}

TEST(CommandLineTest, BuildIdentifierIsTheSourceRevision)
{
    std::string revision = sourceRevision();
    // An unavailable revision is shorter than this too, so the test is skipped rather than failed.
    if (revision.size() < 26)
        GTEST_SKIP() << "the source tree has no git revision";
    // The first 26 digits are compared, which also leaves out the newline fgets() keeps.
    std::string expected = "zolma 1.0.5 [" + revision.substr(0, 26) + "]";
    EXPECT_EQ(lines(capturedStdout(printVersion))[0], expected)
        << "rebuild after a commit: the build identifier follows the revision";
}

struct ServiceCase {
    const char* title;
    CommandLineOptions options;
    std::list<std::string> expected; // behind "--service"
};

std::ostream& operator<<(std::ostream& out, const ServiceCase& c) { return out << c.title; }

class ServiceArguments : public testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceArguments, ReproduceConfigurationAndLogOptions)
{
    // Starting with an entry shows that the function appends and leaves what is already there.
    std::list<std::string> arguments{"--service"};
    appendServiceArguments(GetParam().options, arguments);
    std::list<std::string> expected = GetParam().expected;
    expected.push_front("--service");
    EXPECT_EQ(arguments, expected);
}

// Levels go out as names, 3 as Info, and level 0 still writes None, unlike the unset level of the
// first case, which writes nothing. The log file is attached to -l, because as a separate word the
// parser would refuse it; its quotes are part of the argument.
INSTANTIATE_TEST_SUITE_P(
    Options, ServiceArguments,
    testing::Values(
        ServiceCase{"nothing to keep", {}, {}},
        ServiceCase{"all three",
                    optionsWith([](auto& o) {
                        o.configFile = "zolma.cfg"; o.logLevel = 3; o.logToFile = true; o.logFile = "/var/log/z.log";
                    }),
                    {"-c", "zolma.cfg", "-L", "Info", "-l\"/var/log/z.log\""}},
        ServiceCase{"default log file", optionsWith([](auto& o) { o.logToFile = true; }), {"-l"}},
        ServiceCase{"level none", optionsWith([](auto& o) { o.logLevel = 0; }), {"-L", "None"}},
        ServiceCase{"level error", optionsWith([](auto& o) { o.logLevel = 1; }), {"-L", "Error"}},
        ServiceCase{"level warning", optionsWith([](auto& o) { o.logLevel = 2; }), {"-L", "Warning"}},
        ServiceCase{"one-shot options are not kept",
                    optionsWith([](auto& o) {
                        o.help = o.version = o.configTest = o.serviceInstall = o.serviceStart = o.runAsService = true;
                        o.serviceSetStartup = true; o.serviceStartupType = 2;
                    }),
                    {}}));

TEST(CommandLineTest, ServiceReadsTheInstalledLevelBack)
{
    // WARNING is stored as 2, written as Warning and must be read back as 2. -t and
    // --service-install belong to the installing run and must be gone afterwards.
    Parse install({"--service-install", "-c", "rel/zolma.cfg", "-L", "WARNING", "-t"});
    ASSERT_TRUE(install.run());
    std::list<std::string> arguments{"--service"};
    appendServiceArguments(install.options, arguments);

    std::vector<std::string> words(arguments.begin(), arguments.end());
    Parse service(words);
    ASSERT_TRUE(service.run());
    EXPECT_TRUE(service.options.runAsService);
    EXPECT_EQ(service.options.configFile, "rel/zolma.cfg");
    EXPECT_EQ(service.options.logLevel, 2);
    EXPECT_FALSE(service.options.configTest);
    EXPECT_FALSE(service.options.serviceInstall);
}

} // namespace
