// The program's one-shot modes: usage, version, configuration test, and the
// stop before anything else when libconfig cannot be loaded.
#include "tests/system/ProgramRun.h"
#include "tests/system/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

using namespace systest;
#include "tests/support/UsageText.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kUsage = kUsageText;

ProgramResult zolma(std::vector<std::string> arguments, const Environment& env = {})
{
    arguments.insert(arguments.begin(), ZOLMA_BINARY);
    return runProgram(arguments, env);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool isLowerHex(const std::string& text)
{
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0 || std::isupper(static_cast<unsigned char>(c)) != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(CommandLineModes, HelpPrintsTheUsageAndExitsWithZero)
{
    for (const char* option : {"-h", "--help"}) {
        const ProgramResult run = zolma({option});
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(run.out, kUsage) << option;
        EXPECT_EQ(run.err, "") << option;
    }
}

TEST(CommandLineModes, HelpEndsParsingBeforeLaterOptions)
{
    // The invalid level behind -h is never looked at; in front of it, it is.
    const ProgramResult help = zolma({"-h", "-L", "verbose"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, kUsage);

    const ProgramResult level = zolma({"-L", "verbose", "-h"});
    EXPECT_EQ(level.exitCode, 1);
    EXPECT_EQ(level.err, "Invalid log level: verbose\n");
}

// A bad command line prints the usage, or only its own message, and exits with 1.
struct BadCommandLine {
    std::vector<std::string> arguments;
    bool usage;          // the usage text is printed on standard output
    std::string message; // standard error, exactly; empty: any text of the option parser
};

void PrintTo(const BadCommandLine& bad, std::ostream* out)
{
    for (const std::string& argument : bad.arguments)
        *out << argument << " ";
}

class CommandLineErrors : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(CommandLineErrors, ExitWithOne)
{
    const BadCommandLine& bad = GetParam();
    const ProgramResult run = zolma(bad.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, bad.usage ? kUsage : "");
    if (bad.message.empty())
        EXPECT_NE(run.err, "");
    else
        EXPECT_EQ(run.err, bad.message);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLineModes, CommandLineErrors,
    ::testing::Values(BadCommandLine{{"--bogus"}, true, ""}, BadCommandLine{{"-x"}, true, ""},
                      BadCommandLine{{"-c"}, true, ""}, BadCommandLine{{"extra"}, true, "Invalid argument: extra\n"},
                      BadCommandLine{{"-l", "zolma.log"}, true, "Invalid argument: zolma.log\n"},
                      BadCommandLine{{"--loglevel=Verbose"}, false, "Invalid log level: verbose\n"},
                      BadCommandLine{{"--service-startup", "boot"}, false, "Invalid startup type: boot\n"},
                      BadCommandLine{{"--service-uninstall", "--service-install"},
                                     false,
                                     "Invalid argument combination --service-install --service-uninstall\n"},
                      BadCommandLine{{"--service-install", "--service-uninstall"},
                                     false,
                                     "Invalid argument combination --service-install --service-uninstall\n"}));

TEST(CommandLineModes, VersionPrintsThreeLines)
{
    const ProgramResult run = zolma({"-v"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_THAT(run.out, ::testing::EndsWith("\n"));
    const std::vector<std::string> lines = splitLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;

    // "zolma 1.0.5 [" + the 13 bytes of the build identifier in hex + "]"
    ASSERT_THAT(lines[0], StartsWith("zolma 1.0.5 ["));
    ASSERT_EQ(lines[0].size(), 13u + 26u + 1u) << lines[0];
    EXPECT_EQ(lines[0].back(), ']');
    EXPECT_TRUE(isLowerHex(lines[0].substr(13, 26))) << lines[0];

    // The library's 1.2.3.4 without its last part, its suffix and its
    // configuration bytes 51 56 53 49 4D 00 01 00.
    EXPECT_EQ(lines[1], "  libqorvan 1.2.3-sim [515653494d000100]");
    EXPECT_FALSE(lines[2].empty());

    EXPECT_EQ(zolma({"--version", "-L", "verbose"}).out, run.out) << "-v ends parsing as -h does";
}

TEST(CommandLineModes, ConfigurationTest)
{
    TempDir dir;
    const std::string good = dir.write("good.cfg", "server:\n{\n  name = \"bench\";\n  port = 6000;\n};\n");
    const ProgramResult passed = zolma({"-t", "-c", good});
    EXPECT_EQ(passed.exitCode, 0);
    EXPECT_EQ(passed.out, "Config file OK\n");
    EXPECT_EQ(passed.err, "");

    // The long forms and any order give the same.
    EXPECT_EQ(zolma({"--config=" + good, "--configtest"}).out, "Config file OK\n");
}

TEST(CommandLineModes, ConfigurationTestWithoutFile)
{
    const ProgramResult run = zolma({"-t"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "No config file specified!\n");
}

TEST(CommandLineModes, ConfigurationTestNamesFileAndLineOfAnError)
{
    TempDir dir;
    // A syntax error on line 3: the file name as given, a colon, libconfig's
    // line, a blank and libconfig's text.
    const std::string syntax = dir.write("syntax.cfg", "server:\n{\n  port = ;\n};\n");
    const ProgramResult broken = zolma({"-t", "-c", syntax});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_THAT(broken.err, StartsWith(syntax + ":3 "));
    EXPECT_THAT(broken.err, ::testing::EndsWith("\n"));
    EXPECT_GT(broken.err.size(), syntax.size() + 4);

    // A value check on line 4.
    const std::string range = dir.write("range.cfg", "server:\n{\n  name = \"x\";\n  port = 0;\n};\n");
    const ProgramResult refused = zolma({"-t", "-c", range});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, range + ":4 Invalid value, valid range is 1-65535\n");

    // A file that does not exist is an error of its own kind, not "OK".
    const ProgramResult missing = zolma({"-t", "-c", dir.file("missing.cfg")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, StartsWith(dir.file("missing.cfg") + ":"));
}

TEST(CommandLineModes, MissingLibconfigStopsBeforeTheCommandLine)
{
    // An empty file under the library's name, found first through
    // LD_LIBRARY_PATH, makes loading it fail for this one process.
    TempDir dir;
    dir.write("libconfig.so.9", "");
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    const Environment env = {
        {"LD_LIBRARY_PATH", dir.path() + (inherited != nullptr && *inherited != '\0' ? ":" + std::string(inherited) : "")}};
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-v"}, std::vector<std::string>{"--bogus"}}) {
        const ProgramResult run = zolma(arguments, env);
        EXPECT_EQ(run.exitCode, 1) << arguments[0];
        EXPECT_EQ(run.out, "") << arguments[0];
        EXPECT_EQ(run.err, "Failed loading: libconfig\n") << arguments[0];
    }
}

TEST(CommandLineModes, ServerWithBrokenConfigurationExitsWithOne)
{
    // The configuration is read before the library or any socket is started;
    // its error is logged, and with log level none nothing is written at all.
    TempDir dir;
    const std::string range = dir.write("range.cfg", "server:\n{\n  port = 70000;\n};\n");
    const Environment env = {{"ZOLMA_APPDATA_DIR", dir.path()}};
    const ProgramResult logged = zolma({"-c", range, "-L", "info"}, env);
    EXPECT_EQ(logged.exitCode, 1);
    EXPECT_THAT(logged.out, HasSubstr("[error] " + range + ":3 Invalid value, valid range is 1-65535\n"));
    EXPECT_EQ(logged.out.find("Listening"), std::string::npos);

    const ProgramResult silent = zolma({"-c", range, "-L", "none"}, env);
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_EQ(silent.out, "");
}
