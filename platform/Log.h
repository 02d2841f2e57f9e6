#pragma once

class AbstractLog;

enum LogLevel : int {
    LogLevelNone = 0,
    LogLevelError = 1,
    LogLevelWarning = 2,
    LogLevelInfo = 3,
};

// The process-wide sink, owned through this pointer: null means no logging.
// Set once by the program entry before other threads start; destroyed at exit
// by destroyLogGlobals.
extern AbstractLog* g_log;
// The highest level written; 2 until the program entry sets it.
extern int g_logLevel;

// Writes one line at the given level (1-3) through g_log when a sink is set
// and level <= g_logLevel.
void logPrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Destroys the sink held by g_log and leaves g_log null; registered to run at
// process exit.
void destroyLogGlobals();
