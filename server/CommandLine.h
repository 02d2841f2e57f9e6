#pragma once

#include <cstdint>
#include <list>
#include <string>

// Start types of the installed service.
enum ServiceStartupType : int32_t {
    ServiceStartupAuto = 0,
    ServiceStartupAutoDelayed = 1,
    ServiceStartupManual = 2,
    ServiceStartupDisabled = 3,
};

// What one run of the program does, filled by parseCommandLine.
struct CommandLineOptions {
    bool help = false;
    bool version = false;
    std::string configFile;
    bool configTest = false;
    bool logToFile = false;
    std::string logFile;     // empty: the log sink's default file
    int32_t logLevel = -1;   // -1: not given; else a LogLevel (0 none .. 3 info)
    bool runAsService = false;
    bool serviceUninstall = false;
    bool serviceInstall = false;
    bool serviceSetStartup = false;
    int32_t serviceStartupType = ServiceStartupAuto;
    bool serviceStop = false;
    bool serviceStart = false;
};

// Parses the arguments with getopt_long (it may reorder argv). True when they
// are valid, also when parsing stopped early at help or version; false after
// an unknown option, a missing argument or a stray word (reported on standard
// error). An invalid log level or startup type, or install together with
// uninstall, is reported on standard error and ends the process with code 1.
// Restarts getopt's scan, so it may be called more than once in a process.
bool parseCommandLine(int argc, char** argv, CommandLineOptions& options);

// The usage text, on standard output.
void printUsage();

// The version text (program, build identifier, instrument library), on
// standard output. Does not start the instrument library.
void printVersion();

// Appends the arguments that make the installed service use the same
// configuration file, log level and log file ("--service" is put in front by
// the installation).
void appendServiceArguments(const CommandLineOptions& options, std::list<std::string>& arguments);
