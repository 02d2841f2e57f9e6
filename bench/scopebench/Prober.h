#pragma once

#include "bench/harness/Samples.h"
#include "bench/harness/Stopwatch.h"
#include "bench/scopebench/Client.h"
#include "bench/scopebench/Received.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace bench {

// Requests 0 and 0x417, alternately, every 10 ms from a thread of their own;
// the reader of the connection reports their responses.
class Prober {
public:
    // Probes go out only while active: not while this program is busy with
    // a plain measurement and reads nothing of the server.
    Prober(Client& client, bool active) : client_(client), active_(active), thread_([this] { run(); }) {}
    ~Prober() { finish(); }
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    void setActive(bool active) { active_ = active; }
    // Sends no more probes.
    void finish();
    // Whether the message belongs to the probes: the response to one (its
    // round trip is noted), or the event 0x418 that ends a connection test.
    bool answered(const Received& message);
    // Whether every probe sent has been answered once finished.
    bool allAnswered();

    // The round trips of the answered probes, in milliseconds.
    Samples nop, connectionTest;

private:
    struct Sent {
        uint32_t command;
        Stopwatch time;
    };
    void run();

    Client& client_;
    std::mutex mutex_;
    std::map<uint32_t, Sent> sent_;
    std::atomic<bool> active_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace bench
