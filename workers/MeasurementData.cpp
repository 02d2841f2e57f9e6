#include "workers/MeasurementData.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "instrument/libqorvan.h"
#include "platform/DataPacker.h"
#include "platform/DataType.h"
#include "workers/DeviceWorker.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeWorker.h"
#include "workers/WorkerMessages.h"

namespace {

template <typename T>
void storeAt(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

uint64_t roundUpTo8(uint64_t size)
{
    return (size + 7) / 8 * 8;
}

} // namespace

MeasurementData::MeasurementData(const LibQorvan::Oscilloscope& scope)
    : m_scope(scope)
{
}

void MeasurementData::started(std::vector<bool> channels)
{
    m_measuredChannels = std::move(channels);
}

std::unique_ptr<Message> MeasurementData::blockReply(uint32_t requestId, uint32_t start, uint32_t count,
                                                     uint16_t channelCount, const std::vector<bool>& channels,
                                                     AbstractClient* client) const
{
    Layout sized = layout(count, channelCount, channels);
    std::unique_ptr<Message> reply =
        reservedReply(client, requestId, OscilloscopeWorker::commandGetData, sized.payloadSize, false);
    fill(*reply, start, count, std::move(sized));
    return reply;
}

std::unique_ptr<Message> MeasurementData::streamRecord(uint32_t recordLength, const std::vector<bool>& channels,
                                                       AbstractClient& client) const
{
    Layout sized = streamLayout(recordLength, channels);
    std::unique_ptr<Message> record =
        reservedMessage(&client, MessageKind::Event, 0, OscilloscopeWorker::commandStreamData, sized.payloadSize, false);
    if (record)
        fill(*record, 0, recordLength, std::move(sized));
    return record;
}

std::unique_ptr<Message> MeasurementData::infoEvent() const
{
    DataPacker payload(12 + m_scope.channels().size() * 33);
    DataPacker preSamples;
    preSamples.putUInt64(judgedCall(ScpGetValidPreSampleCount, m_scope.handle()));
    payload.putBlob(preSamples);
    for (size_t i = 0; i < m_scope.channels().size(); ++i) {
        const LibQorvan::OscilloscopeChannel& channel = m_scope.channels()[i];
        const QvHandle h = channel.handle();
        const uint16_t ch = channel.channel();
        DataPacker record(29);
        record.putUInt32(judgedCall(ScpChGetDataRawType, h, ch));
        record.putInt64(judgedCall(ScpChGetDataRawValueMin, h, ch));
        record.putInt64(judgedCall(ScpChGetDataRawValueZero, h, ch));
        record.putInt64(judgedCall(ScpChGetDataRawValueMax, h, ch));
        record.putBool(judgedCall(ScpChIsRangeMaxReachable, h, ch));
        payload.putBlob(record);
    }
    return eventMessage(OscilloscopeWorker::commandDataInfo, payload);
}

void MeasurementData::dropStreamRecord(uint32_t recordLength) const
{
    const auto n = static_cast<uint16_t>(m_scope.channels().size());
    std::vector<void*> none(n, nullptr);
    judgedCall(ScpGetDataRaw, m_scope.handle(), none.data(), n, uint64_t{0}, uint64_t{recordLength});
}

// The sizes come from the peer's count and channel selection: they are
// summed in 64 bits and a payload beyond the protocol's limit is refused
// before anything is allocated or the samples are read.
MeasurementData::Layout MeasurementData::layout(uint32_t count, uint16_t channelCount,
                                                const std::vector<bool>& channels) const
{
    Layout sized;
    sized.areas.resize(channelCount);
    for (uint16_t i = 0; i < channelCount; ++i) {
        if (i < channels.size() && channels[i])
            sized.areas[i] = requestedArea(i, count);
        sized.payloadSize += 8 + sized.areas[i].size;
    }
    if (sized.payloadSize > Message::maxPayloadSize)
        throw std::runtime_error("Message to large");
    return sized;
}

MeasurementData::Layout MeasurementData::streamLayout(uint32_t recordLength, const std::vector<bool>& channels) const
{
    return layout(recordLength, static_cast<uint16_t>(m_scope.channels().size()), channels);
}

// Sized first and made at that size, then the library writes the samples
// straight into the payload. An empty sample area is handed to the library
// as no buffer, so that a channel whose raw type has no known size is not
// written.
//
// The payload is not zeroed ahead of the library, which writes most of it:
// only what it leaves out is, so that no old heap contents reach the peer.
void MeasurementData::fill(Message& message, uint32_t start, uint32_t count, Layout sized) const
{
    std::vector<Area>& areas = sized.areas;
    const auto channelCount = static_cast<uint16_t>(areas.size());
    uint8_t* payload = message.payload();
    storeAt(payload + 4, channelCount);
    storeAt(payload + 6, uint16_t{0});
    std::vector<void*> buffers(channelCount, nullptr);
    uint64_t offset = 8;
    for (uint16_t i = 0; i < channelCount; ++i) {
        storeAt(payload + offset, uint32_t{0});
        storeAt(payload + offset + 4, static_cast<uint32_t>(areas[i].size));
        areas[i].samples = payload + offset + 8;
        if (areas[i].size != 0)
            buffers[i] = areas[i].samples;
        // An area the library leaves alone is cleared before it writes.
        if (!areas[i].written)
            std::memset(areas[i].samples, 0, areas[i].size);
        offset += 8 + areas[i].size;
    }
    const uint64_t read =
        judgedCall(ScpGetDataRaw, m_scope.handle(), buffers.data(), channelCount, uint64_t{start}, uint64_t{count});
    storeAt(payload, static_cast<uint32_t>(read));
    for (const Area& area : areas) {
        if (area.written) {
            const uint64_t filled = std::min(std::min<uint64_t>(read, count) * area.sampleSize, area.size);
            std::memset(area.samples + filled, 0, area.size - filled);
        }
    }
}

MeasurementData::Area MeasurementData::requestedArea(uint16_t index, uint32_t count) const
{
    const LibQorvan::OscilloscopeChannel& channel = m_scope.channels()[index];
    const uint32_t rawType = judgedCall(ScpChGetDataRawType, channel.handle(), channel.channel());
    Area area;
    area.sampleSize = dataTypeSize(DeviceWorker::dataTypeFromRawType(rawType));
    area.size = roundUpTo8(area.sampleSize * count);
    area.written = index < m_measuredChannels.size() && m_measuredChannels[index];
    return area;
}
