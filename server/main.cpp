#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>

#include "platform/ConsoleLog.h"
#include "platform/EventLog.h"
#include "platform/FileLog.h"
#include "platform/Log.h"
#include "server/CommandLine.h"
#include "server/ConsoleControlHandler.h"
#include "server/LibConfigLoader.h"
#include "server/Service.h"
#include "server/ZOLMAConfig.h"

namespace {

// A log line written to a pipe whose reader has gone must fail as a write
// instead of ending the server (the children of the service commands get the
// default back). The soft descriptor limit is often far below the hard one,
// and every session and connection holds descriptors: take what the system
// allows. The server runs without either, so a failure is passed over.
void prepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

bool hasServiceOperation(const CommandLineOptions& options)
{
    return options.serviceInstall || options.serviceUninstall || options.serviceSetStartup || options.serviceStart
        || options.serviceStop;
}

// The one-shot modes that end the program: usage, version, service
// operations, configuration test. -1 when the server is to run.
int runOneShotMode(int argc, char** argv, const CommandLineOptions& options)
{
    if (options.help) {
        printUsage();
        return 0;
    }
    if (options.version) {
        printVersion();
        return 0;
    }
    if (hasServiceOperation(options)) {
        if (isElevated()) {
            executeServiceCommands(options);
        } else {
            relaunchElevated(argc, argv);
            std::cout << "Successfully changed service settings" << std::endl;
        }
        return 0;
    }
    if (options.configTest) {
        if (options.configFile.empty())
            throw std::runtime_error("No config file specified!");
        const ZOLMAConfig config(options.configFile);
        std::cout << "Config file OK" << std::endl;
        return 0;
    }
    return -1;
}

AbstractLog* createLog(const CommandLineOptions& options)
{
    if (g_logLevel == LogLevelNone)
        return nullptr;
    if (options.logToFile)
        return new FileLog(options.logFile);
    if (options.runAsService)
        return new EventLog;
    return new ConsoleLog;
}

} // namespace

int main(int argc, char** argv)
{
    prepareProcess();
    CommandLineOptions options;
    // Until a log sink exists, errors go to standard error.
    try {
        g_libConfigLoader.requireLoaded();
        if (!parseCommandLine(argc, argv, options)) {
            printUsage();
            return 1;
        }
        const int result = runOneShotMode(argc, argv, options);
        if (result >= 0)
            return result;
        if (options.logLevel >= 0)
            g_logLevel = options.logLevel;
        else
            g_logLevel = options.runAsService ? LogLevelWarning : LogLevelInfo;
        g_log = createLog(options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    // Before any thread starts, so that every thread inherits the mask and
    // the console's signals reach only the signal thread.
    ConsoleControlHandler::blockSignals();
    try {
        runConsoleOrService(options);
    } catch (const std::exception& e) {
        logPrintf(LogLevelError, "%s", e.what());
        return 1;
    }
    // 0 after a console run; a service reports its exit code to systemd as
    // the process's.
    return int(g_serviceStatus.exitCode);
}
