#include "platform/Log.h"

#include <cstdarg>
#include <cstdlib>
#include <utility>

#include "platform/AbstractLog.h"

// Constant-initialised, so a line logged during another file's static
// initialisation finds no sink rather than an unset pointer.
AbstractLog* g_log = nullptr;
int g_logLevel = LogLevelWarning;

void destroyLogGlobals()
{
    delete std::exchange(g_log, nullptr);
}

namespace {

// The sink is destroyed at exit: a FileLog closes its file, an EventLog its
// connection to the system log.
struct LogGlobals {
    LogGlobals() { std::atexit(destroyLogGlobals); }
} const initLogGlobals;

} // namespace

void logPrintf(int level, const char* format, ...)
{
    if (g_log == nullptr || level > g_logLevel)
        return;
    va_list args;
    va_start(args, format);
    g_log->vlog(level, format, args);
    va_end(args);
}
