/*
 * Passes four signals to a handler as control codes, from one thread that polls a stop event and a
 * signalfd together. blockSignals must have run first, or a signal's default action would end the
 * process before the descriptor could deliver it.
 */
#include "server/ConsoleControlHandler.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

sigset_t ConsoleControlHandler::signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
        sigaddset(&set, signal);
    return set;
}

void ConsoleControlHandler::blockSignals()
{
    const sigset_t set = signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

uint32_t ConsoleControlHandler::controlOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return ConsoleControlInterrupt;
    case SIGQUIT:
        return ConsoleControlBreak;
    default:
        return ConsoleControlClose;
    }
}

ConsoleControlHandler::ConsoleControlHandler(Handler handler, ControlOf toControl)
    : m_handler(handler)
    , m_toControl(toControl)
{
    const sigset_t set = signals();
    m_signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signalFd < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
    // Started last, since run reads m_signalFd at once.
    m_thread = std::thread([this] { run(); });
}

ConsoleControlHandler::~ConsoleControlHandler()
{
    // Set before the join, which would otherwise wait forever; the descriptor is closed once
    // nobody reads it.
    m_stop.set();
    m_thread.join();
    ::close(m_signalFd);
}

void ConsoleControlHandler::run()
{
    pollfd handles[] = {{m_stop.handle(), POLLIN, 0}, {m_signalFd, POLLIN, 0}};
    for (;;) {
        if (poll(handles, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked first, so signals still pending at the stop are not handled.
        if (handles[0].revents)
            return;
        signalfd_siginfo info;
        // Drains what is queued; the non-blocking read then fails and the loop polls again.
        while (::read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info))
            m_handler(m_toControl(int(info.ssi_signo)));
    }
}
