#include "workers/OscilloscopeWorker.h"

#include <algorithm>
#include <stdexcept>

#include "instrument/Exception.h"
#include "instrument/LibraryStatus.h"
#include "instrument/libqorvan.h"
#include "platform/DataType.h"
#include "workers/ChannelBytes.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeInfo.h"
#include "workers/WorkerMessages.h"

namespace {

// The send channels of the events: progress overtakes the stream.
constexpr uint32_t progressChannel = 0;
constexpr uint32_t streamChannel = 2;

// The raw sample bytes a stream may keep queued per enabled channel.
constexpr uint64_t streamQueueBytes = 0x4000000;

// The most stream records one pass of the loop takes from the library: few
// enough that the client's requests are served between passes, enough to
// keep up with the library's top rate (it holds 16 unread records).
constexpr int streamRecordsPerPass = 4;

uint32_t low32(uint64_t value)
{
    return static_cast<uint32_t>(value);
}

// The record length of a stream: about 30 records a second, at least 1000
// samples. The quotient is truncated to an unsigned 64-bit number; one that
// does not fit (NaN, negative, 2^64 and more) saturates instead of being
// converted, which the language leaves undefined.
uint64_t streamRecordLength(double sampleFrequency)
{
    constexpr double twoTo64 = 18446744073709551616.0;
    const double q = sampleFrequency / 30.0;
    uint64_t truncated = 0;
    if (q >= twoTo64)
        truncated = UINT64_MAX;
    else if (q >= 0.0)
        truncated = static_cast<uint64_t>(q);
    return truncated < 1000 ? 1000 : low32(truncated);
}

// The sample size of raw stream data: u8 below 9 bits of resolution, else u16.
uint64_t streamSampleSize(uint8_t resolution)
{
    return dataTypeSize(resolution < 9 ? DataTypeUInt8 : DataTypeUInt16);
}

} // namespace

OscilloscopeWorker::OscilloscopeWorker(std::unique_ptr<LibQorvan::Oscilloscope> oscilloscope, double dataRateMax)
    : DeviceWorker(std::move(oscilloscope)),
      m_dataRateMax(dataRateMax),
      m_data(scope()),
      m_queries(scope())
{
    m_channelSettings.resize(scope().channels().size());
}

// The device is the oscilloscope the constructor was given.
const LibQorvan::Oscilloscope& OscilloscopeWorker::scope() const
{
    return static_cast<const LibQorvan::Oscilloscope&>(device());
}

std::unique_ptr<Message> OscilloscopeWorker::handleRequest(const Message& request)
{
    DataUnpacker unpacker(request.payload(), request.payloadSize());
    const uint32_t id = request.id();
    switch (request.command()) {
    case commandGetInfo:
        return OscilloscopeInfo(*this).reply(id);
    case commandVerifyRecordLength:
        return m_queries.verifyRecordLength(id, unpacker);
    case commandVerifySampleFrequency:
        return m_queries.verifySampleFrequency(id, unpacker);
    case commandVerifySegmentCount:
        return m_queries.verifySegmentCount(id, unpacker);
    case commandVerifyTriggerDelay:
        return m_queries.verifyTriggerDelay(id, unpacker);
    case commandVerifyTriggerTimeOut:
        return m_queries.verifyTriggerTimeOut(id, unpacker);
    case commandIsChannelAvailable:
        return m_queries.isChannelAvailable(id, unpacker);
    case commandIsChannelTriggerAvailable:
        return m_queries.isChannelTriggerAvailable(id, unpacker);
    case commandVerifyChannelTriggerTime:
        return m_queries.verifyChannelTriggerTime(id, unpacker);
    case commandStart:
        return start(id, unpacker);
    case commandStop:
        return stop(id);
    case commandForceTrigger:
        return forceTrigger(id);
    case commandGetData:
        return getData(id, unpacker);
    case commandVerifySampleFrequencies:
        return m_queries.verifySampleFrequencies(id, unpacker);
    case commandIsTimeOutTriggered:
        return m_queries.isTimeOutTriggered(id);
    case commandIsForceTriggered:
        return m_queries.isForceTriggered(id);
    case commandIsChannelTriggered:
        return m_queries.isChannelTriggered(id, unpacker);
    case commandIsTriggerInputTriggered:
        return m_queries.isTriggerInputTriggered(id, unpacker);
    case commandStartConnectionTest:
        return startConnectionTest(id, unpacker);
    case commandGetSettings:
        return getSettings(id);
    case commandSetSettings:
        return setSettings(id, unpacker);
    case commandSetSafeGroundEnabled:
        return setSafeGroundEnabled(id, unpacker);
    case commandSetSafeGroundThreshold:
        return setSafeGroundThreshold(id, unpacker);
    default:
        return DeviceWorker::handleRequest(request);
    }
}

void OscilloscopeWorker::handleEvent(uint32_t event, uint32_t value)
{
    switch (event) {
    case eventDataReady:
        onDataReady();
        break;
    case eventStreamEnd:
        onStreamEnd();
        break;
    case eventConnectionTestCompleted:
        onConnectionTestCompleted();
        break;
    case eventTriggered:
        onTriggered();
        break;
    default:
        DeviceWorker::handleEvent(event, value);
    }
}

// ---- Settings ----

void OscilloscopeWorker::unpackSettings(DataUnpacker& unpacker)
{
    DataUnpacker scopeBlob = unpacker.getBlob();
    m_settings.read(scopeBlob);
    for (ChannelSettings& channel : m_channelSettings) {
        DataUnpacker channelBlob = unpacker.getBlob();
        channel.read(channelBlob);
    }
}

// Everything a settings payload holds; nothing reaches the instrument.
void OscilloscopeWorker::storeSettings(DataUnpacker& unpacker)
{
    unpackSettings(unpacker);
    unpackTriggerInputSettings(unpacker);
    unpackTriggerOutputSettings(unpacker);
}

std::unique_ptr<Message> OscilloscopeWorker::setSettings(uint32_t requestId, DataUnpacker& unpacker)
{
    storeSettings(unpacker);
    return emptyResponse(requestId, commandSetSettings);
}

std::unique_ptr<Message> OscilloscopeWorker::getSettings(uint32_t requestId) const
{
    DataPacker payload(OscilloscopeSettings::wireSize + 4 + m_channelSettings.size() * (ChannelSettings::wireSize + 4));
    m_settings.write(payload);
    for (const ChannelSettings& channel : m_channelSettings)
        channel.write(payload);
    packTriggerInputSettings(payload);
    packTriggerOutputSettings(payload);
    return responseMessage(requestId, commandGetSettings, payload);
}

// Stores the settings, applies them in the instrument's order and starts.
// A failing call ends the sequence: what was applied stays, the stored
// settings too, and nothing is started.
std::unique_ptr<Message> OscilloscopeWorker::start(uint32_t requestId, DataUnpacker& unpacker)
{
    storeSettings(unpacker);
    applyChannelSettings();

    const QvHandle h = scope().handle();
    const uint32_t measureMode = DataUnpacker::bitMask32(m_settings.measureMode);
    const uint32_t clockSource = DataUnpacker::bitMask32(m_settings.clockSource);
    const uint32_t clockOutput = DataUnpacker::bitMask32(m_settings.clockOutput);
    judgedCall(ScpSetMeasureMode, h, measureMode);
    judgedCall(ScpSetClockSource, h, clockSource);
    if ((clockSource & clockSourceWithFrequency) != 0)
        judgedCall(ScpSetClockSourceFrequency, h, m_settings.clockSourceFrequency);
    judgedCall(ScpSetClockOutput, h, clockOutput);
    if ((clockOutput & clockOutputWithFrequency) != 0)
        judgedCall(ScpSetClockOutputFrequency, h, m_settings.clockOutputFrequency);
    judgedCall(ScpSetResolution, h, m_settings.resolution);
    judgedCall(ScpSetSampleFrequency, h, m_settings.sampleFrequency);

    if (measureMode == measureModeStream)
        applyStreamSettings();
    else
        applyOtherModeSettings(measureMode);

    // The stream state is set before the start: a failing start leaves it.
    judgedCall(ScpStart, h);
    // The channels whose samples the new measurement holds; a failing start
    // leaves the last measurement's.
    std::vector<bool> measured;
    for (const ChannelSettings& channel : m_channelSettings)
        measured.push_back(channel.enabled);
    m_data.started(std::move(measured));
    return emptyResponse(requestId, commandStart);
}

// A channel's trigger is applied whether or not the channel is enabled.
void OscilloscopeWorker::applyChannelSettings()
{
    for (size_t i = 0; i < m_channelSettings.size(); ++i) {
        const LibQorvan::OscilloscopeChannel& channel = scope().channels()[i];
        const ChannelSettings& settings = m_channelSettings[i];
        const QvHandle h = channel.handle();
        const uint16_t ch = channel.channel();
        judgedCall(ScpChSetEnabled, h, ch, settings.enabled);
        if (settings.enabled) {
            judgedCall(ScpChSetCoupling, h, ch, DataUnpacker::bitMask64(settings.coupling));
            judgedCall(ScpChSetRange, h, ch, settings.range);
            if (settings.bandwidth > 0.0)
                judgedCall(ScpChSetBandwidth, h, ch, settings.bandwidth);
        }
        if (judgedCall(ScpChHasTrigger, h, ch) && channel.trigger() != nullptr)
            applyChannelTrigger(*channel.trigger(), settings);
    }
}

// The level, hysteresis and time counts follow the kind (and condition) just
// set; each collection holds two items, so a count above two fails with
// "Index out of range" at the third.
void OscilloscopeWorker::applyChannelTrigger(const LibQorvan::OscilloscopeChannelTrigger& trigger,
                                             const ChannelSettings& settings)
{
    const QvHandle h = trigger.handle();
    const uint16_t ch = trigger.channel();
    judgedCall(ScpChTrSetEnabled, h, ch, settings.triggerEnabled);
    if (!settings.triggerEnabled)
        return;
    const auto setItems = [&](auto countCall, auto setCall, const LibQorvan::OscilloscopeChannelTriggerValues& items,
                              const std::array<double, 2>& values) {
        const uint32_t n = judgedCall(countCall, h, ch);
        for (uint32_t j = 0; j < n; ++j) {
            const LibQorvan::OscilloscopeChannelTriggerValue& item = items[j];
            judgedCall(setCall, item.handle, item.channel, item.index, values[j]);
        }
    };
    judgedCall(ScpChTrSetKind, h, ch, DataUnpacker::bitMask64(settings.triggerKind));
    setItems(ScpChTrGetLevelCount, ScpChTrSetLevel, trigger.levels(), settings.triggerLevels);
    setItems(ScpChTrGetHysteresisCount, ScpChTrSetHysteresis, trigger.hysteresises(), settings.triggerHysteresises);
    if (judgedCall(ScpChTrGetConditions, h, ch) != 0)
        judgedCall(ScpChTrSetCondition, h, ch, DataUnpacker::bitMask32(settings.triggerCondition));
    setItems(ScpChTrGetTimeCount, ScpChTrSetTime, trigger.times(), settings.triggerTimes);
}

// The record length follows the sample frequency, not the stored length; the
// trigger inputs play no part in a stream.
void OscilloscopeWorker::applyStreamSettings()
{
    const uint32_t r =
        low32(judgedCall(ScpSetRecordLength, scope().handle(), streamRecordLength(m_settings.sampleFrequency)));
    applyTriggerOutputSettings();
    m_streamEnded = false;
    m_stoppedByServer = false;
    m_dataInfoPending = true;
    m_recordsPending = false;
    // About 0x4000000 bytes of raw samples per channel may wait. A record
    // length of 0 counts as 1, so that the limit has a value.
    const uint64_t recordBytes = std::max<uint64_t>(r, 1) * streamSampleSize(m_settings.resolution);
    m_streamQueueLimit = static_cast<uint32_t>(streamQueueBytes / recordBytes);
}

void OscilloscopeWorker::applyOtherModeSettings(uint32_t measureMode)
{
    const QvHandle h = scope().handle();
    judgedCall(ScpSetRecordLength, h, uint64_t{low32(m_settings.recordLength)});
    if (measureMode == measureModeBlock) {
        if (judgedCall(ScpGetSegmentCountMax, h) > 1)
            judgedCall(ScpSetSegmentCount, h, m_settings.segmentCount);
        judgedCall(ScpSetPreSampleRatio, h, m_settings.preSampleRatio);
        if (judgedCall(ScpHasTriggerHoldOff, h))
            judgedCall(ScpSetTriggerHoldOffCount, h, m_settings.triggerHoldOffCount);
        judgedCall(ScpSetTriggerTimeOut, h, m_settings.triggerTimeOut);
        if (judgedCall(ScpHasTriggerDelay, h))
            judgedCall(ScpSetTriggerDelay, h, m_settings.triggerDelay);
        applyTriggerInputSettings();
    }
    applyTriggerOutputSettings();
    m_dataInfoPending = false;
    m_streamEnded = false;
    m_stoppedByServer = false;
    m_recordsPending = false;
    m_streamQueueLimit = 0;
}

// Neither value is stored.
std::unique_ptr<Message> OscilloscopeWorker::setSafeGroundEnabled(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint16_t index = unpacker.getUInt16();
    const bool on = unpacker.getBool();
    const LibQorvan::OscilloscopeChannel& channel = scope().channels()[index];
    judgedCall(ScpChSetSafeGroundEnabled, channel.handle(), channel.channel(), on);
    return emptyResponse(requestId, commandSetSafeGroundEnabled);
}

std::unique_ptr<Message> OscilloscopeWorker::setSafeGroundThreshold(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint16_t index = unpacker.getUInt16();
    const double threshold = unpacker.getDouble();
    const LibQorvan::OscilloscopeChannel& channel = scope().channels()[index];
    judgedCall(ScpChSetSafeGroundThreshold, channel.handle(), channel.channel(), threshold);
    return emptyResponse(requestId, commandSetSafeGroundThreshold);
}

// ---- Measurement data and streaming ----

// A stop that the library refuses answers success after the server itself
// stopped the stream. In stream mode the records the client has not been
// sent yet are dropped, whatever the answer.
std::unique_ptr<Message> OscilloscopeWorker::stop(uint32_t requestId)
{
    const QvHandle h = scope().handle();
    std::unique_ptr<Message> reply;
    try {
        judgedCall(ScpStop, h);
        reply = emptyResponse(requestId, commandStop);
    } catch (const LibQorvan::Exception& error) {
        reply = m_stoppedByServer ? emptyResponse(requestId, commandStop)
                                  : statusResponse(requestId, commandStop, statusToErrorCode(error.status()));
    }
    if (judgedCall(ScpGetMeasureMode, h) == measureModeStream)
        clearClientQueue(streamChannel);
    return reply;
}

std::unique_ptr<Message> OscilloscopeWorker::forceTrigger(uint32_t requestId)
{
    judgedCall(ScpForceTrigger, scope().handle());
    return emptyResponse(requestId, commandForceTrigger);
}

// Always a block reply, whatever the instrument's measure mode.
std::unique_ptr<Message> OscilloscopeWorker::getData(uint32_t requestId, DataUnpacker& unpacker)
{
    const uint32_t start = unpacker.getUInt32();
    const uint32_t count = unpacker.getUInt32();
    const uint16_t channelCount = unpacker.getUInt16();
    std::vector<bool> channels;
    unpacker.getBits(channels);
    return m_data.blockReply(requestId, start, count, channelCount, channels);
}

// n = the bit count's low 16 bits, not compared with the instrument's
// channels.
std::unique_ptr<Message> OscilloscopeWorker::startConnectionTest(uint32_t requestId, DataUnpacker& unpacker)
{
    std::vector<bool> bits;
    unpacker.getBits(bits);
    const auto n = static_cast<uint16_t>(bits.size());
    const std::vector<uint8_t> bytes = copyBitsToBytes(bits, n);
    judgedCall(ScpStartConnectionTestEx, scope().handle(), bytes.data(), n);
    return emptyResponse(requestId, commandStartConnectionTest);
}

// Block mode: every data-ready event gives a data-information event, and the
// client fetches the data with 0x40D. Stream mode: the first data-ready event
// of a stream gives the data-information event, every one sends the ready
// records, and the stream is stopped when channel 2 holds too many.
void OscilloscopeWorker::onDataReady()
{
    const QvHandle h = scope().handle();
    if (judgedCall(ScpGetMeasureMode, h) == measureModeBlock || m_dataInfoPending)
        sendDataInfo();
    if (judgedCall(ScpGetMeasureMode, h) != measureModeStream)
        return;
    m_dataInfoPending = false;
    streamPass();
}

// The records that one pass did not take are the next pass's, in order.
bool OscilloscopeWorker::servePendingWork()
{
    if (m_recordsPending)
        streamPass();
    return m_recordsPending;
}

// One pass of a stream: the ready records, as many as a pass takes, then the
// overflow rule and the end of the stream once no record is ready.
void OscilloscopeWorker::streamPass()
{
    // A pass that fails leaves nothing pending: the records wait for the
    // library's next data-ready event rather than for a retry at once.
    m_recordsPending = false;
    m_recordsPending = sendStreamRecords();
    if (!m_streamEnded) {
        stopOverflowingStream();
        if (!m_streamEnded)
            return;
    }
    if (!judgedCall(ScpIsDataReady, scope().handle()))
        sendStreamEnded();
}

void OscilloscopeWorker::sendDataInfo()
{
    DataPacker payload(12 + scope().channels().size() * 33);
    DataPacker preSamples;
    preSamples.putUInt64(judgedCall(ScpGetValidPreSampleCount, scope().handle()));
    payload.putBlob(preSamples);
    for (size_t i = 0; i < scope().channels().size(); ++i) {
        const LibQorvan::OscilloscopeChannel& channel = scope().channels()[i];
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
    sendToClient(eventMessage(commandDataInfo, payload), progressChannel);
}

// The ready records, streamRecordsPerPass at the most, one message each,
// with the channels enabled now and the record length in force; true when a
// record is still ready. Without a client the records are taken from the
// library and dropped unpacked: nobody would receive them, and a detached
// stream goes on until a client attaches and stops it.
bool OscilloscopeWorker::sendStreamRecords()
{
    const QvHandle h = scope().handle();
    const size_t n = scope().channels().size();
    const uint32_t r = low32(judgedCall(ScpGetRecordLength, h));
    std::vector<bool> enabled(n);
    for (size_t i = 0; i < n; ++i) {
        const LibQorvan::OscilloscopeChannel& channel = scope().channels()[i];
        enabled[i] = judgedCall(ScpChGetEnabled, channel.handle(), channel.channel());
    }
    for (int taken = 0; taken < streamRecordsPerPass; ++taken) {
        if (!judgedCall(ScpIsDataReady, h))
            return false;
        if (client() != nullptr)
            sendToClient(m_data.streamRecord(r, enabled), streamChannel);
        else
            m_data.dropStreamRecord(r);
    }
    return judgedCall(ScpIsDataReady, h);
}

// The stream counts as ended even when the stop fails; only a stop that
// succeeds lets a later failing 0x40B answer success.
void OscilloscopeWorker::stopOverflowingStream()
{
    if (clientQueueSize(streamChannel) <= m_streamQueueLimit)
        return;
    m_streamEnded = true;
    try {
        judgedCall(ScpStop, scope().handle());
        m_stoppedByServer = true;
    } catch (const std::exception&) {
    }
}

// An end that the library reports while records are still ready is noted,
// so that the data-ready handling that reads them sends 0x40F behind the
// last one.
void OscilloscopeWorker::onStreamEnd()
{
    if (m_streamEnded)
        return;
    const bool ready = judgedCall(ScpIsDataReady, scope().handle());
    m_streamEnded = true;
    if (!ready)
        sendStreamEnded();
}

void OscilloscopeWorker::sendStreamEnded()
{
    sendToClient(std::unique_ptr<Message>(Message::createEvent(commandStreamEnded)), streamChannel);
}

void OscilloscopeWorker::onConnectionTestCompleted()
{
    const auto n = static_cast<uint16_t>(scope().channels().size());
    std::vector<uint8_t> bytes(n, 0);
    judgedCall(ScpGetConnectionTestData, scope().handle(), bytes.data(), n);
    DataPacker payload(4 + n);
    payload.putBlob(bytes.data(), n);
    sendToClient(eventMessage(commandConnectionTest, payload), progressChannel);
}

// What triggered: time-out and force, each channel's trigger (0 without a
// trigger object), each trigger input; one small blob each.
void OscilloscopeWorker::onTriggered()
{
    const QvHandle h = scope().handle();
    DataPacker payload;
    DataPacker sources;
    sources.putBool(judgedCall(ScpIsTimeOutTriggered, h));
    sources.putBool(judgedCall(ScpIsForceTriggered, h));
    payload.putBlob(sources);
    const auto flag = [&payload](bool value) {
        DataPacker record;
        record.putBool(value);
        payload.putBlob(record);
    };
    for (size_t i = 0; i < scope().channels().size(); ++i)
        flag(OscilloscopeQueries::channelTriggered(scope().channels()[i]));
    for (size_t i = 0; i < scope().triggerInputs().size(); ++i) {
        const LibQorvan::TriggerInput& input = scope().triggerInputs()[i];
        flag(judgedCall(ScpTrInIsTriggered, input.handle, input.index));
    }
    sendToClient(eventMessage(commandTriggered, payload), progressChannel);
}
