#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "workers/SessionRegistry.h"

// The bounds of what peers can make the server hold, each peer address alone
// and all of them together. They are fixed numbers of the server, not
// settings: tests lower them, through the constructor of what they bound or,
// for a whole server, through the variable named by testVariable.
struct LimitFigures {
    // "key=value,key=value", the keys named as the members below; for tests
    // only. Read once, when the server starts.
    static constexpr const char* testVariable = "ZOLMA_TEST_LIMITS";
    // A file that a server, when it stops, writes what its connections held
    // at most together to ("accountsPeak=<bytes> budget=<bytes>"); for
    // benchmarks only.
    static constexpr const char* reportVariable = "ZOLMA_TEST_REPORT";

    // Descriptors, as counted for the connections a descriptor limit leaves
    // room for: a connection's socket, loop and two timers; a detached
    // session's loop and instrument event; the standard streams, the log, the
    // server's own loop and events, the library and the spare descriptor.
    static constexpr uint64_t descriptorsPerConnection = 4;
    static constexpr uint64_t descriptorsPerSession = 2;
    static constexpr uint64_t descriptorsPerListener = 2;
    static constexpr uint64_t descriptorReserve = 64;
    // Tasks, as counted for the connections a task limit leaves room for: a
    // thread a connection and one a detached session; the server's own (the
    // run loop, the server's loop, the reaper, the console's reader, the
    // thread stacks' mapper); the library's (the simulated one runs 3); and a
    // reserve for what the limit counts beside them, such as the user's other
    // processes.
    static constexpr uint64_t serverThreads = 5;
    static constexpr uint64_t libraryThreads = 8;
    static constexpr uint64_t taskReserve = 64;
    // Fewer would leave a server that nobody can use.
    static constexpr uint32_t leastConnections = 16;
    // While a message is incomplete, what must arrive for the receive
    // time-out to start again.
    static constexpr uint64_t receiveProgress = 64 * 1024;

    uint32_t connectionsPerPeer = 256;
    uint32_t connections = 4096;
    // Sessions made by one peer address, whichever connection holds them now.
    uint32_t sessionsPerPeer = 64;
    uint32_t sessions = maxSessions;
    // Failed attaches a second, which is also the burst.
    double failedAttachesPerPeer = 10;
    double failedAttaches = 100;
    // Lookups a second beside the server's for addresses that have not
    // failed within the last second, which is also the burst.
    double failedAttachReserve = 20;
    // Discovery answers a second, which is also the burst.
    double discoveryAnswersPerPeer = 10;
    double discoveryAnswers = 200;
    // Bytes of memory that connections hold: incomplete incoming messages and
    // queued messages, at their cost.
    uint64_t memoryPerPeer = uint64_t{512} << 20;
    uint64_t memory = uint64_t{1} << 30;
    // Bytes queued to a device-list client (all three channels) beyond which
    // it is ended rather than sent a further event.
    uint64_t deviceEventBacklog = uint64_t{16} << 20;
    // Seconds without progress after which a connection is ended.
    double receiveTimeout = 30;
    // Seconds that a connection's growth waits at most for the memory that
    // ended connections free (not set by the test variable).
    double roomWait = 10;
    // Seconds between two refusal lines for one address.
    double refusalLogInterval = 10;
    // A task limit taken as the system's when it is lower; for tests, none
    // otherwise.
    uint64_t taskLimit = UINT64_MAX;

    // Lowers the figures that the text names. std::invalid_argument for an
    // unknown key, a value that is not a finite positive number, one above
    // the figure, or one that rounds to 0 for a count or bytes.
    void apply(const std::string& text);
    // The connections that a soft descriptor limit leaves room for beside
    // the sessions, the listeners and the reserve; never fewer than
    // leastConnections.
    static uint32_t connectionsForDescriptors(uint64_t descriptors, uint32_t sessions, size_t listeners);
    // The connections that a task limit leaves room for beside the sessions,
    // the server's and the library's threads and the reserve; never fewer
    // than leastConnections.
    static uint32_t connectionsForTasks(uint64_t tasks, uint32_t sessions);
    // The tasks of the built-in connection and session caps, with the
    // server's and the library's threads and the reserve: the service's task
    // limit (TasksMax).
    static uint64_t tasksForTheCaps();
};
