/*
 * Turns the program's arguments into CommandLineOptions, writes some of them back as arguments for
 * the installed service, and prints the usage and version texts. parseCommandLine loops over
 * getopt_long and sets fields in one switch, where a long option with a short form shares its
 * letter. Words for levels and startup types are looked up in tables whose order must match their
 * enums, because the index found is the value stored. An invalid word or a forbidden combination
 * ends the process, while other errors return false to the caller. getopt keeps its position in
 * globals, so two threads must not parse at once.
 */
#include "server/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "instrument/libqorvan.h"
#include "server/BuildId.h"

namespace {

// Values of the long-only options.
enum LongOption : int {
    // The values start above the range of a character, so none can equal a short option's letter,
    // which getopt_long returns through the same int.
    OptionService = 1000,
    OptionServiceInstall = 1001,
    OptionServiceUninstall = 1002,
    OptionServiceStartup = 1003,
    OptionServiceStart = 1004,
    OptionServiceStop = 1005,
    OptionServiceRestart = 1006,
};

// One colon demands an argument and two make it optional. An optional argument counts only within
// the same word: "-lfile" names a file, while "-l file" leaves "file" behind as a stray word,
// which parseCommandLine rejects.
const char kShortOptions[] = "c:thl::L:v";

// With a null third field getopt_long returns the fourth one, which the switch tests. The entry of
// zeros ends the table.
const option kLongOptions[] = {
    {"config", required_argument, nullptr, 'c'},
    {"configtest", no_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"logfile", optional_argument, nullptr, 'l'},
    {"loglevel", required_argument, nullptr, 'L'},
    {"version", no_argument, nullptr, 'v'},
    {"service", no_argument, nullptr, OptionService},
    {"service-install", no_argument, nullptr, OptionServiceInstall},
    {"service-uninstall", no_argument, nullptr, OptionServiceUninstall},
    {"service-startup", required_argument, nullptr, OptionServiceStartup},
    {"service-start", no_argument, nullptr, OptionServiceStart},
    {"service-stop", no_argument, nullptr, OptionServiceStop},
    {"service-restart", no_argument, nullptr, OptionServiceRestart},
    {nullptr, 0, nullptr, 0},
};

const char kInstallUninstallError[] = "Invalid argument combination --service-install --service-uninstall";

// Indexed by LogLevel; parsing takes them lower-cased, the service arguments
// capitalised so that the installed command line reads well.
const char* const kLogLevelWords[] = {"none", "error", "warning", "info"};
// Must keep the order of kLogLevelWords: index 2 is written as "Warning", which lowerCase turns
// back into "warning" and index 2 when the service parses it.
const char* const kLogLevelNames[] = {"None", "Error", "Warning", "Info"};
// Indexed by ServiceStartupType.
const char* const kStartupTypeWords[] = {"auto", "auto-delayed", "manual", "disabled"};

// Being noreturn lets wordIndexOrExit end in this call without a return value. std::exit does not
// destroy the callers' local objects.
[[noreturn]] void failAndExit(const std::string& message)
{
    std::cerr << message << std::endl;
    std::exit(1);
}

std::string lowerCase(const char* text)
{
    std::string result(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, and a plain char above 0x7f may be negative.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The index of the lower-cased word in the list of four, else ends the
// process with the error heading followed by the word.
template <std::size_t N>
int32_t wordIndexOrExit(const char* argument, const char* const (&words)[N], const char* error)
{
    // "Auto-Delayed" becomes "auto-delayed" and matches index 1, which is
    // ServiceStartupAutoDelayed.
    std::string word = lowerCase(argument);
    for (std::size_t i = 0; i < N; ++i) {
        if (word == words[i])
            return static_cast<int32_t>(i);
    }
    failAndExit(error + word);
}

void appendHex(std::string& out, const uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    // Two digits a byte, high half first, so 0x0a gives "0a" and the text is twice as long as the
    // count.
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
}

std::string libraryVersionLine()
{
    // The version holds 16-bit fields from the top down: 0x0001000200030000 prints as 1.2.3, and
    // with a release of 0 as 1.2. The lowest 16 bits are not printed.
    uint64_t version = LibGetVersion();
    unsigned major = static_cast<unsigned>(version >> 48) & 0xffff;
    unsigned minor = static_cast<unsigned>(version >> 32) & 0xffff;
    unsigned release = static_cast<unsigned>(version >> 16) & 0xffff;

    std::string line = "  libqorvan ";
    line += std::to_string(major);
    line += '.';
    line += std::to_string(minor);
    if (release != 0) {
        line += '.';
        line += std::to_string(release);
    }
    // Null is tested because appending a null pointer to a std::string is undefined.
    if (const char* extra = LibGetVersionExtra())
        line += extra;

    // Two calls: the length, then the bytes (never more than the buffer holds).
    std::vector<uint8_t> config(LibGetConfig(nullptr, 0));
    // When the first call reports a length of 0 the second is skipped and the line ends in "[]".
    if (!config.empty()) {
        uint32_t filled = LibGetConfig(config.data(), static_cast<uint32_t>(config.size()));
        // Drops the bytes that the second call did not fill; the minimum keeps a larger reported
        // count from growing the vector with zeros.
        config.resize(std::min<std::size_t>(config.size(), filled));
    }
    line += " [";
    appendHex(line, config.data(), config.size());
    line += "]";
    return line;
}

} // namespace

bool parseCommandLine(int argc, char** argv, CommandLineOptions& options)
{
    optind = 0; // a full restart of getopt's scan, including its reordering state
    for (;;) {
        int value = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        switch (value) {
        case -1:
            // getopt_long moves words that are not options to the end, so once it returns -1
            // argv[optind] is the first stray word, if there is one.
            if (optind < argc) {
                std::cerr << "Invalid argument: " << argv[optind] << std::endl;
                return false;
            }
            return true;
        case 'c':
            options.configFile = optarg;
            break;
        case 't':
            options.configTest = true;
            break;
        case 'h':
            // Returns at once, so later arguments go unchecked: "-h --bogus" is still valid.
            options.help = true;
            return true;
        case 'l':
            options.logToFile = true;
            // optarg is null for a bare -l, and a name given by an earlier -l then stays.
            if (optarg != nullptr)
                options.logFile = optarg;
            break;
        case 'L':
            options.logLevel = wordIndexOrExit(optarg, kLogLevelWords, "Invalid log level: ");
            break;
        case 'v':
            options.version = true;
            return true;
        case OptionService:
            options.runAsService = true;
            break;
        case OptionServiceInstall:
            // Each of the two cases tests the flag that the other sets, so the pair is caught in
            // either order.
            if (options.serviceUninstall)
                failAndExit(kInstallUninstallError);
            options.serviceInstall = true;
            break;
        case OptionServiceUninstall:
            if (options.serviceInstall)
                failAndExit(kInstallUninstallError);
            options.serviceUninstall = true;
            break;
        case OptionServiceStartup:
            options.serviceSetStartup = true;
            options.serviceStartupType = wordIndexOrExit(optarg, kStartupTypeWords, "Invalid startup type: ");
            break;
        case OptionServiceStart:
            options.serviceStart = true;
            break;
        case OptionServiceStop:
            options.serviceStop = true;
            break;
        case OptionServiceRestart:
            // Restart has no flag of its own: it sets the same two as --service-stop with
            // --service-start.
            options.serviceStop = true;
            options.serviceStart = true;
            break;
        default: // '?': getopt_long has reported the unknown option or missing argument
            return false;
        }
    }
}

void printUsage()
{
    std::cout << "Usage: zolma [options]\n"
                 "\n"
                 "Options:\n"
                 "  -c, --config <file>                       config file\n"
                 "  -h, --help                                display this help text and exit\n"
                 "  -l, --logfile <file>                      log file (filename is optional)\n"
                 "  -L, --loglevel <level>                    log level (none, error, warning, info)\n"
                 "  -t, --configtest                          test config file\n"
                 "  -v, --version                             output version information and exit\n"
                 "\n"
                 "Service control options:\n"
                 "  --service-install                         install service\n"
                 "  --service-uninstall                       uninstall service\n"
                 "  --service-startup <type>                  start type (auto, auto-delayed, manual, disabled)\n"
                 "  --service-start                           start service\n"
                 "  --service-stop                            stop service\n"
                 "  --service-restart                         restart service\n"
              << std::flush;
}

void printVersion()
{
    // The 13 bytes of the identifier print as 26 hex digits.
    std::string buildId;
    appendHex(buildId, g_buildId.data(), g_buildId.size());
    std::cout << "zolma 1.0.5 [" << buildId << "]\n"
              << libraryVersionLine() << "\n"
              << "There is NO WARRANTY, to the extent permitted by law.\n"
              << std::flush;
}

void appendServiceArguments(const CommandLineOptions& options, std::list<std::string>& arguments)
{
    if (!options.configFile.empty()) {
        arguments.push_back("-c");
        arguments.push_back(options.configFile);
    }
    // Leaves out -1, the level that was not given, and keeps the index inside the four names.
    if (options.logLevel >= 0 && options.logLevel <= 3) {
        arguments.push_back("-L");
        arguments.push_back(kLogLevelNames[options.logLevel]);
    }
    if (options.logToFile)
        arguments.push_back(options.logFile.empty() ? "-l" : "-l\"" + options.logFile + "\"");
}
