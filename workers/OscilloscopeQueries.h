#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/DataUnpacker.h"
#include "platform/Message.h"
#include "workers/AbstractClient.h"

// The verify and state queries of an oscilloscope worker (0x402-0x409,
// 0x410-0x414): each reads its parameters in order, asks the library and
// answers the library's value under the request's code, a bool as u8 1 or 0.
// They change nothing.
//
// Parameters: measure modes, verify modes and trigger conditions are bit
// numbers for 32-bit masks, trigger kinds for 64-bit ones; a channel is a
// u16 index ("Index out of range" beyond the instrument's channels); a
// channel selection reaches the library as one byte per channel, as many as
// the selection's bits and the instrument's channels allow.
class OscilloscopeQueries {
public:
    explicit OscilloscopeQueries(const LibQorvan::Oscilloscope& scope);

    using Response = std::unique_ptr<Message>;

    Response verifyRecordLength(uint32_t requestId, DataUnpacker& unpacker) const;
    Response verifySampleFrequency(uint32_t requestId, DataUnpacker& unpacker) const;
    Response verifySegmentCount(uint32_t requestId, DataUnpacker& unpacker) const;
    Response verifyTriggerDelay(uint32_t requestId, DataUnpacker& unpacker) const;
    Response verifyTriggerTimeOut(uint32_t requestId, DataUnpacker& unpacker) const;
    Response isChannelAvailable(uint32_t requestId, DataUnpacker& unpacker) const;
    Response isChannelTriggerAvailable(uint32_t requestId, DataUnpacker& unpacker) const;
    Response verifyChannelTriggerTime(uint32_t requestId, DataUnpacker& unpacker) const;
    // The reply is as large as the request's count: made with its cost
    // reserved on the client's account, refused without room for it.
    Response verifySampleFrequencies(uint32_t requestId, DataUnpacker& unpacker, AbstractClient* client) const;
    Response isTimeOutTriggered(uint32_t requestId) const;
    Response isForceTriggered(uint32_t requestId) const;
    Response isChannelTriggered(uint32_t requestId, DataUnpacker& unpacker) const;
    Response isTriggerInputTriggered(uint32_t requestId, DataUnpacker& unpacker) const;

    // Whether the channel's trigger reports triggered; false for a channel
    // without a trigger object.
    static bool channelTriggered(const LibQorvan::OscilloscopeChannel& channel);

private:
    std::vector<uint8_t> readChannelBytes(DataUnpacker& unpacker) const;

    const LibQorvan::Oscilloscope& m_scope;
};
