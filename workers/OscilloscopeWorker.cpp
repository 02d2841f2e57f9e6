#include "workers/OscilloscopeWorker.h"

#include "instrument/libqorvan.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeInfo.h"
#include "workers/WorkerMessages.h"

namespace {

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

} // namespace

OscilloscopeWorker::OscilloscopeWorker(std::unique_ptr<LibQorvan::Oscilloscope> oscilloscope, double dataRateMax)
    : DeviceWorker(std::move(oscilloscope)),
      m_dataRateMax(dataRateMax),
      m_measurement(scope()),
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
        return m_measurement.forceTrigger(id);
    case commandGetData:
        return m_measurement.getData(id, unpacker, client());
    case commandVerifySampleFrequencies:
        return m_queries.verifySampleFrequencies(id, unpacker, client());
    case commandIsTimeOutTriggered:
        return m_queries.isTimeOutTriggered(id);
    case commandIsForceTriggered:
        return m_queries.isForceTriggered(id);
    case commandIsChannelTriggered:
        return m_queries.isChannelTriggered(id, unpacker);
    case commandIsTriggerInputTriggered:
        return m_queries.isTriggerInputTriggered(id, unpacker);
    case commandStartConnectionTest:
        return m_measurement.startConnectionTest(id, unpacker);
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
        m_measurement.onDataReady(client());
        break;
    case eventStreamEnd:
        m_measurement.onStreamEnd(client());
        break;
    case eventConnectionTestCompleted:
        m_measurement.onConnectionTestCompleted(client());
        break;
    case eventTriggered:
        m_measurement.onTriggered(client());
        break;
    default:
        DeviceWorker::handleEvent(event, value);
    }
}

// The stream that the stop ends sends what the library still holds of it,
// then its 0x40F, on the next wake-up: behind the reply, whatever the library
// signals.
std::unique_ptr<Message> OscilloscopeWorker::stop(uint32_t requestId)
{
    std::unique_ptr<Message> reply = m_measurement.stop(requestId, client());
    requestWakeUp();
    return reply;
}

bool OscilloscopeWorker::servePendingWork()
{
    return m_measurement.servePendingWork(client());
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
//
// First the events the library queued for the last measurement are taken
// under its state, and a stream that has ended sends its 0x40F, ahead of
// this reply: the end event that a 0x40B just before has the library queue
// is still waiting when both requests arrive together, and would else be
// taken for the new stream's end. An instrument found gone there is
// removed, its connection ending, and the start fails with "Object gone".
std::unique_ptr<Message> OscilloscopeWorker::start(uint32_t requestId, DataUnpacker& unpacker)
{
    takeQueuedEvents();
    m_measurement.finishEnded(client());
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

    // The stream's state is set before the start, and a failing start leaves
    // it: a stream set up that never ran, or the stream that still runs.
    judgedCall(ScpStart, h);
    // The channels whose samples the new measurement holds; a failing start
    // leaves the last measurement's.
    std::vector<bool> measured;
    for (const ChannelSettings& channel : m_channelSettings)
        measured.push_back(channel.enabled);
    m_measurement.started(std::move(measured), client());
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
    m_measurement.startStream(r, m_settings.resolution);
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
    m_measurement.startOtherMode();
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
