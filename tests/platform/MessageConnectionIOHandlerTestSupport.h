// The messages and the connection budget that the tests of the message
// connection's sending and receiving sides share.
#pragma once

#include "platform/ConnectionBudget.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace testsupport {

struct Received {
    uint32_t command;
    std::vector<uint8_t> payload;
};

inline std::vector<uint32_t> commands(const std::vector<Received>& messages)
{
    std::vector<uint32_t> result;
    for (const auto& m : messages)
        result.push_back(m.command);
    return result;
}

inline Message* event(uint32_t command, size_t payloadSize = 4)
{
    std::vector<uint8_t> payload(payloadSize);
    for (size_t i = 0; i < payloadSize; ++i)
        payload[i] = uint8_t(command + i);
    return Message::createEvent(command, uint32_t(payloadSize), payload.data());
}

// A budget that grants up to a limit and keeps count of what is held; the
// senders of a test may reserve and release at once.
class CountingBudget : public Qorvan::ZAMP::ConnectionBudget {
public:
    bool reserve(uint64_t bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++reservations;
        if (held + bytes > limit)
            return false;
        held += bytes;
        most = std::max(most, held);
        return true;
    }
    bool reserveIfRoom(uint64_t bytes) override { return reserve(bytes); }
    void release(uint64_t bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LE(bytes, held);
        held -= bytes;
    }

    std::mutex mutex;
    uint64_t limit = UINT64_MAX;
    uint64_t held = 0;
    uint64_t most = 0;
    int reservations = 0;
};

inline uint64_t costOf(uint64_t payloadBytes)
{
    return Qorvan::ZAMP::MessageQueue::costOf(sizeof(MessageHeader) + payloadBytes);
}

} // namespace testsupport
