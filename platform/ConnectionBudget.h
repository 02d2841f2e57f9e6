#pragma once

#include <cstdint>

namespace Qorvan::ZAMP {

// What one connection makes the server hold: the room of the message it is
// receiving and every message queued to be sent, each at its cost in memory.
// A message connection that has one reserves the bytes before the memory is
// taken and gives them back once it is freed. Called from every thread that
// receives on, sends on or frees messages of the connection, at once.
class ConnectionBudget {
public:
    ConnectionBudget() = default;
    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;
    virtual ~ConnectionBudget() = default;

    // Whether the connection may hold that many bytes more; false means that
    // it is the one to end.
    virtual bool reserve(uint64_t bytes) = 0;
    // Reserves that many bytes more only where they fit now: nobody is
    // ended and nothing waits. False leaves the connection as it was.
    virtual bool reserveIfRoom(uint64_t bytes) = 0;
    // Gives back bytes reserved before.
    virtual void release(uint64_t bytes) = 0;
};

} // namespace Qorvan::ZAMP
