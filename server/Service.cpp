#include "server/Service.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "server/CommandLine.h"
#include "server/ConsoleControlHandler.h"
#include "server/RunLoop.h"

namespace {

const char consoleTitle[] = "Qorvan ZOLMA Server";

// An escape sequence that a terminal takes as its title; only a terminal.
void setConsoleTitle(const char* title)
{
    if (!isatty(STDOUT_FILENO))
        return;
    std::printf("\033]0;%s\007", title);
    std::fflush(stdout);
}

[[noreturn]] void serviceControlNotAvailable()
{
    throw std::runtime_error("Service control is not available");
}

} // namespace

void runConsoleOrService(const CommandLineOptions& options)
{
    setConsoleTitle(consoleTitle);
    const ConsoleControlHandler controlHandler(consoleCtrlHandler);
    runServer(options.configFile);
}

bool consoleCtrlHandler(uint32_t control)
{
    switch (control) {
    case ConsoleControlInterrupt:
    case ConsoleControlBreak:
    case ConsoleControlClose:
        pushCommand(ServerCommandStop);
        return true;
    default:
        return false;
    }
}

bool isElevated()
{
    return geteuid() == 0;
}

void executeServiceCommands(const CommandLineOptions&)
{
    serviceControlNotAvailable();
}

void relaunchElevated(int, char**)
{
    serviceControlNotAvailable();
}
