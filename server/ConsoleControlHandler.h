#pragma once

#include <csignal>
#include <cstdint>
#include <thread>

#include "platform/Event.h"

// The console's control events, as the console handler knows them.
enum ConsoleControl : uint32_t {
    ConsoleControlInterrupt = 0, // Ctrl+C: SIGINT
    ConsoleControlBreak = 1,     // Ctrl+\: SIGQUIT
    ConsoleControlClose = 2,     // the terminal went away (SIGHUP), or SIGTERM
};

// Hands the console's control events (or, for the service, its controls) to a
// handler on a thread of its own.
// The signals are blocked in every thread (blockSignals, called by main
// before any thread starts, so that every later thread inherits the mask) and
// read from a signalfd here: the handler runs as ordinary code, never inside
// a signal handler, and may take locks.
class ConsoleControlHandler {
public:
    using Handler = bool (*)(uint32_t control);
    // The control that a signal stands for.
    using ControlOf = uint32_t (*)(int signal);

    // Blocks SIGINT, SIGQUIT, SIGHUP and SIGTERM in the calling thread.
    static void blockSignals();

    // Starts the thread that serves the blocked signals with the handler,
    // each signal turned into its control by toControl (by default the
    // console's events, controlOf). std::system_error when the signalfd
    // cannot be made.
    explicit ConsoleControlHandler(Handler handler, ControlOf toControl = &ConsoleControlHandler::controlOf);
    // Ends the thread and waits for it.
    ~ConsoleControlHandler();
    ConsoleControlHandler(const ConsoleControlHandler&) = delete;
    ConsoleControlHandler& operator=(const ConsoleControlHandler&) = delete;

    // The console's control event of a signal.
    static uint32_t controlOf(int signal);

private:
    static sigset_t signals();
    void run();

    Handler m_handler;
    ControlOf m_toControl;
    int m_signalFd;
    Event m_stop;
    std::thread m_thread;
};
