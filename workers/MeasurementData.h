#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/Message.h"
#include "workers/AbstractClient.h"

// The samples of the measurement an oscilloscope last started, as the
// messages that carry and describe them: the reply to 0x40D, the stream
// record 0x416 and the data information 0x40E. The first two hold u32
// samples read, u16 channel count, u16 0, then per channel u32 0, u32 B and
// B bytes of samples, B the requested samples rounded up to a multiple of 8
// bytes (0 for a channel not asked for).
//
// The library writes the samples only of the channels that the measurement
// holds: those that the last successful start enabled. They are known from
// that start, so a fetch asks the library only for the raw types of the
// channels asked for and then for the samples.
class MeasurementData {
public:
    explicit MeasurementData(const LibQorvan::Oscilloscope& scope);

    // The measurement just started holds these channels, one entry per
    // instrument channel in order.
    void started(std::vector<bool> channels);

    // The reply to 0x40D: count samples from start of the channels whose
    // bits are set, of channelCount (bits beyond it are ignored). Made with
    // its cost reserved on the client's account, and refused when there is
    // no room for it (see reservedReply).
    std::unique_ptr<Message> blockReply(uint32_t requestId, uint32_t start, uint32_t count, uint16_t channelCount,
                                        const std::vector<bool>& channels, AbstractClient* client) const;
    // The next record of a stream, of that length, with one section per
    // instrument channel and the samples of the channels given, made with
    // its cost reserved on the client's account: null, and nothing taken
    // from the library, when there is no room for it.
    std::unique_ptr<Message> streamRecord(uint32_t recordLength, const std::vector<bool>& channels,
                                          AbstractClient& client) const;
    // The data information event 0x40E: the valid pre-samples, then every
    // channel's raw type and values, enabled or not.
    std::unique_ptr<Message> infoEvent() const;
    // Takes the next record of a stream from the library and drops it: a
    // read into no buffer.
    void dropStreamRecord(uint32_t recordLength) const;

private:
    // A channel's sample area in a data message: its size, its sample size,
    // whether the library writes it, and where it lies once the message is
    // made.
    struct Area {
        uint64_t size = 0;
        uint64_t sampleSize = 0;
        bool written = false;
        uint8_t* samples = nullptr;
    };

    // The sample areas of a data message, one per channel, and its payload
    // size.
    struct Layout {
        std::vector<Area> areas;
        uint64_t payloadSize = 8;
    };

    Layout layout(uint32_t count, uint16_t channelCount, const std::vector<bool>& channels) const;
    Layout streamLayout(uint32_t recordLength, const std::vector<bool>& channels) const;
    // Fills a message made for that layout, a response 0x40D or an event
    // 0x416: its samples and their sections.
    void fill(Message& message, uint32_t start, uint32_t count, Layout layout) const;
    Area requestedArea(uint16_t index, uint32_t count) const;

    const LibQorvan::Oscilloscope& m_scope;
    std::vector<bool> m_measuredChannels;
};
