#pragma once

#include <cstdint>

namespace Qorvan::ZAMP {

// What one connection may hold of messages still being received. A message
// connection that has one asks it before the room of a large incoming
// message grows, and gives the bytes back once that message is complete or
// dropped. Called only on the thread that receives on the connection.
class ReceiveBudget {
public:
    ReceiveBudget() = default;
    ReceiveBudget(const ReceiveBudget&) = delete;
    ReceiveBudget& operator=(const ReceiveBudget&) = delete;
    virtual ~ReceiveBudget() = default;

    // Whether the connection may hold that many bytes more; false means that
    // it is the one to end.
    virtual bool reserve(uint64_t bytes) = 0;
    // Gives back bytes reserved before.
    virtual void release(uint64_t bytes) = 0;
};

} // namespace Qorvan::ZAMP
