/*
 * Answers a client's questions about which settings the instrument would take and what has
 * triggered it. A method with a request to read decodes it field by field, asks the library
 * through judgedCall and wraps the answer in a response with the same request id; readChannelBytes
 * turns channel bits into the byte arrays that the library takes. The order of the get calls is
 * the layout of the request and must stay as it is, even where the library wants its arguments in
 * another order. The only state is the reference to the scope, which must outlive the object.
 */
#include "workers/OscilloscopeQueries.h"

#include <algorithm>
#include <cstring>

#include "instrument/libqorvan.h"
#include "workers/ChannelBytes.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeWorker.h"
#include "workers/WorkerMessages.h"

OscilloscopeQueries::OscilloscopeQueries(const LibQorvan::Oscilloscope& scope)
    : m_scope(scope)
{
}

bool OscilloscopeQueries::channelTriggered(const LibQorvan::OscilloscopeChannel& channel)
{
    // The null test has to come first: && then skips the library call, and a channel without a
    // trigger object counts as not triggered. OscilloscopeMeasurement::onTriggered uses this
    // method too, so the event and the query follow the same rule.
    const LibQorvan::OscilloscopeChannelTrigger* trigger = channel.trigger();
    return trigger != nullptr && judgedCall(ScpChTrIsTriggered, trigger->handle(), trigger->channel());
}

// n = min(bit count, instrument channels) bytes.
std::vector<uint8_t> OscilloscopeQueries::readChannelBytes(DataUnpacker& unpacker) const
{
    // With 4 instrument channels, 8 bits are cut to 4 bytes, while 2 bits stay 2 bytes. Callers
    // therefore pass the size of the result as the count, not the number of instrument channels,
    // or the library would read past the end of a short selection.
    std::vector<bool> bits;
    unpacker.getBits(bits);
    return copyBitsToBytes(bits, static_cast<uint16_t>(m_scope.channels().size()));
}

OscilloscopeQueries::Response OscilloscopeQueries::verifyRecordLength(uint32_t requestId, DataUnpacker& unpacker) const
{
    // Each field is read into a local of its own before the call. Reading them inside the argument
    // list would leave their order to the compiler, and with it which bytes end up in which field.
    const uint64_t recordLength = unpacker.getUInt64();
    const uint32_t measureMode = unpacker.getBitMask32();
    const uint8_t resolution = unpacker.getUInt8();
    const std::vector<uint8_t> channels = readChannelBytes(unpacker);
    return valueResponse(requestId, OscilloscopeWorker::commandVerifyRecordLength,
                         judgedCall(ScpVerifyRecordLengthEx, m_scope.handle(), recordLength, measureMode, resolution,
                                    channels.data(), static_cast<uint16_t>(channels.size())));
}

OscilloscopeQueries::Response OscilloscopeQueries::verifySampleFrequency(uint32_t requestId,
                                                                         DataUnpacker& unpacker) const
{
    // The library call is the one that OscilloscopeInfo uses with DBL_MIN and DBL_MAX to find the
    // limits; here the client chooses the frequency and the channels.
    const double sampleFrequency = unpacker.getDouble();
    const uint32_t measureMode = unpacker.getBitMask32();
    const uint8_t resolution = unpacker.getUInt8();
    const std::vector<uint8_t> channels = readChannelBytes(unpacker);
    return valueResponse(requestId, OscilloscopeWorker::commandVerifySampleFrequency,
                         judgedCall(ScpVerifySampleFrequencyEx, m_scope.handle(), sampleFrequency, measureMode,
                                    resolution, channels.data(), static_cast<uint16_t>(channels.size())));
}

OscilloscopeQueries::Response OscilloscopeQueries::verifySegmentCount(uint32_t requestId, DataUnpacker& unpacker) const
{
    // In this request the channel selection comes before the measure mode, unlike in the others
    // that carry both. The library takes the mode before the record length, so the locals are what
    // keeps the two orders apart.
    const uint32_t segmentCount = unpacker.getUInt32();
    const uint64_t recordLength = unpacker.getUInt64();
    const std::vector<uint8_t> channels = readChannelBytes(unpacker);
    const uint32_t measureMode = unpacker.getBitMask32();
    return valueResponse(requestId, OscilloscopeWorker::commandVerifySegmentCount,
                         judgedCall(ScpVerifySegmentCountEx2, m_scope.handle(), segmentCount, measureMode, recordLength,
                                    channels.data(), static_cast<uint16_t>(channels.size())));
}

// An instrument without a trigger delay answers 0.0 unasked.
OscilloscopeQueries::Response OscilloscopeQueries::verifyTriggerDelay(uint32_t requestId, DataUnpacker& unpacker) const
{
    // All three fields are read before the instrument is asked whether it has a trigger delay, so
    // the request is consumed in the same way on both paths.
    const double delay = unpacker.getDouble();
    const uint32_t measureMode = unpacker.getBitMask32();
    const double sampleFrequency = unpacker.getDouble();
    const QvHandle h = m_scope.handle();
    const double verified = judgedCall(ScpHasTriggerDelay, h)
                                ? judgedCall(ScpVerifyTriggerDelayEx, h, delay, measureMode, sampleFrequency)
                                : 0.0;
    return valueResponse(requestId, OscilloscopeWorker::commandVerifyTriggerDelay, verified);
}

OscilloscopeQueries::Response OscilloscopeQueries::verifyTriggerTimeOut(uint32_t requestId,
                                                                        DataUnpacker& unpacker) const
{
    // Unlike the trigger delay, the time-out has no capability test: the library is always asked.
    const double timeOut = unpacker.getDouble();
    const uint32_t measureMode = unpacker.getBitMask32();
    const double sampleFrequency = unpacker.getDouble();
    return valueResponse(
        requestId, OscilloscopeWorker::commandVerifyTriggerTimeOut,
        judgedCall(ScpVerifyTriggerTimeOutEx, m_scope.handle(), timeOut, measureMode, sampleFrequency));
}

OscilloscopeQueries::Response OscilloscopeQueries::isChannelAvailable(uint32_t requestId, DataUnpacker& unpacker) const
{
    // This index picks the channel asked about and is independent of the selection's length: with
    // only 2 bits sent, channel 3 can still be asked about.
    const uint16_t index = unpacker.getUInt16();
    const uint32_t measureMode = unpacker.getBitMask32();
    const double sampleFrequency = unpacker.getDouble();
    const uint8_t resolution = unpacker.getUInt8();
    const std::vector<uint8_t> channels = readChannelBytes(unpacker);
    const LibQorvan::OscilloscopeChannel& channel = m_scope.channels()[index];
    return valueResponse(requestId, OscilloscopeWorker::commandIsChannelAvailable,
                         judgedCall(ScpChIsAvailableEx, channel.handle(), channel.channel(), measureMode,
                                    sampleFrequency, resolution, channels.data(),
                                    static_cast<uint16_t>(channels.size())));
}

// Both selections are cut to the shorter of them and the instrument's
// channels.
OscilloscopeQueries::Response OscilloscopeQueries::isChannelTriggerAvailable(uint32_t requestId,
                                                                             DataUnpacker& unpacker) const
{
    const uint16_t index = unpacker.getUInt16();
    const uint32_t measureMode = unpacker.getBitMask32();
    const double sampleFrequency = unpacker.getDouble();
    const uint8_t resolution = unpacker.getUInt8();
    // Kept as bits for now and not read with readChannelBytes, because the length to cut to
    // depends on both selections.
    std::vector<bool> enabledChannels;
    unpacker.getBits(enabledChannels);
    std::vector<bool> enabledTriggers;
    unpacker.getBits(enabledTriggers);
    const LibQorvan::OscilloscopeChannel& channel = m_scope.channels()[index];
    const LibQorvan::OscilloscopeChannelTrigger* trigger = channel.trigger();
    // Without a trigger object there is no handle to ask with, so the answer is false. The request
    // has been read in full by then.
    if (trigger == nullptr)
        return valueResponse(requestId, OscilloscopeWorker::commandIsChannelTriggerAvailable, false);
    // The library takes a single count for both arrays, so both must hold n bytes. With 8 channel
    // bits, 3 trigger bits and 4 instrument channels n is 3, and the channel with index 3 is in
    // neither array.
    const auto n =
        static_cast<uint16_t>(std::min({enabledChannels.size(), enabledTriggers.size(), m_scope.channels().size()}));
    const std::vector<uint8_t> channelBytes = copyBitsToBytes(enabledChannels, n);
    const std::vector<uint8_t> triggerBytes = copyBitsToBytes(enabledTriggers, n);
    return valueResponse(requestId, OscilloscopeWorker::commandIsChannelTriggerAvailable,
                         judgedCall(ScpChTrIsAvailableEx, trigger->handle(), trigger->channel(), measureMode,
                                    sampleFrequency, resolution, channelBytes.data(), triggerBytes.data(), n));
}

OscilloscopeQueries::Response OscilloscopeQueries::verifyChannelTriggerTime(uint32_t requestId,
                                                                            DataUnpacker& unpacker) const
{
    const uint16_t index = unpacker.getUInt16();
    const uint32_t timeIndex = unpacker.getUInt32();
    const double time = unpacker.getDouble();
    const uint32_t measureMode = unpacker.getBitMask32();
    const double sampleFrequency = unpacker.getDouble();
    const uint64_t kind = unpacker.getBitMask64();
    const uint32_t condition = unpacker.getBitMask32();
    const LibQorvan::OscilloscopeChannelTrigger* trigger = m_scope.channels()[index].trigger();
    // Tested before timeIndex is used, since the times belong to the trigger object. Without one
    // the answer is 0.0 and the library is not asked.
    if (trigger == nullptr)
        return valueResponse(requestId, OscilloscopeWorker::commandVerifyChannelTriggerTime, 0.0);
    // The time entry has its own handle, channel and index, and these name it to the library in
    // place of the indices from the request.
    const LibQorvan::OscilloscopeChannelTriggerValue& item = trigger->times()[timeIndex];
    return valueResponse(requestId, OscilloscopeWorker::commandVerifyChannelTriggerTime,
                         judgedCall(ScpChTrVerifyTimeEx2, item.handle, item.channel, item.index, time, measureMode,
                                    sampleFrequency, kind, condition));
}

// Each frequency is replaced by its verified value. The peer's count sizes
// the reply: it is made with its cost reserved (see reservedReply) before
// the library is asked, and written in place.
OscilloscopeQueries::Response OscilloscopeQueries::verifySampleFrequencies(uint32_t requestId, DataUnpacker& unpacker,
                                                                           AbstractClient* client) const
{
    std::vector<double> frequencies;
    unpacker.getVector(frequencies);
    const uint32_t measureMode = unpacker.getBitMask32();
    const uint32_t verifyMode = unpacker.getBitMask32();
    const uint8_t resolution = unpacker.getUInt8();
    const std::vector<uint8_t> channels = readChannelBytes(unpacker);
    const auto count = static_cast<uint32_t>(frequencies.size());
    // 4 bytes for the count and 8 for each frequency, so 3 frequencies need 28 bytes. The product
    // is formed in 64 bits even where size_t has 32: 0x20000000 frequencies take 0x100000000
    // bytes, which would wrap to 0 there.
    Response reply = reservedReply(client, requestId, OscilloscopeWorker::commandVerifySampleFrequencies,
                                   4 + uint64_t{count} * sizeof(double), false);
    // The library writes its results over the requested values, so these are gone after the call.
    // The payload is filled only afterwards: a failed call leaves the method before any of it is
    // written.
    judgedCall(ScpVerifySampleFrequenciesEx, m_scope.handle(), frequencies.data(), count, measureMode, verifyMode,
               resolution, channels.data(), static_cast<uint16_t>(channels.size()));
    // The count goes first and the values follow directly, 4 bytes into the payload. Copying with
    // memcpy needs no alignment there, while storing through a double pointer would.
    std::memcpy(reply->payload(), &count, sizeof count);
    std::memcpy(reply->payload() + sizeof count, frequencies.data(), count * sizeof(double));
    return reply;
}

OscilloscopeQueries::Response OscilloscopeQueries::isTimeOutTriggered(uint32_t requestId) const
{
    // There is nothing to read from the request, because the cause belongs to the whole
    // instrument. This answer and that of isForceTriggered come from the same library calls as the
    // two flags in the first blob of the triggered event.
    return valueResponse(requestId, OscilloscopeWorker::commandIsTimeOutTriggered,
                         judgedCall(ScpIsTimeOutTriggered, m_scope.handle()));
}

OscilloscopeQueries::Response OscilloscopeQueries::isForceTriggered(uint32_t requestId) const
{
    return valueResponse(requestId, OscilloscopeWorker::commandIsForceTriggered,
                         judgedCall(ScpIsForceTriggered, m_scope.handle()));
}

OscilloscopeQueries::Response OscilloscopeQueries::isChannelTriggered(uint32_t requestId, DataUnpacker& unpacker) const
{
    const uint16_t index = unpacker.getUInt16();
    return valueResponse(requestId, OscilloscopeWorker::commandIsChannelTriggered,
                         channelTriggered(m_scope.channels()[index]));
}

// The library answers 0xFFFF for an id it does not know: no trigger input has
// that index, so the lookup fails with "Index out of range".
OscilloscopeQueries::Response OscilloscopeQueries::isTriggerInputTriggered(uint32_t requestId,
                                                                           DataUnpacker& unpacker) const
{
    // The client names a trigger input by its id, while the library's trigger query wants a handle
    // and an index. The id is therefore translated first, and the entry found supplies both.
    const uint32_t id = unpacker.getUInt32();
    const uint16_t index = judgedCall(DevTrGetInputIndexById, m_scope.handle(), id);
    const LibQorvan::TriggerInput& input = m_scope.triggerInputs()[index];
    return valueResponse(requestId, OscilloscopeWorker::commandIsTriggerInputTriggered,
                         judgedCall(ScpTrInIsTriggered, input.handle, input.index));
}
