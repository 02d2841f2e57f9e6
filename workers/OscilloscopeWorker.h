#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/DataPacker.h"
#include "platform/DataUnpacker.h"
#include "workers/ChannelSettings.h"
#include "workers/DeviceWorker.h"
#include "workers/OscilloscopeMeasurement.h"
#include "workers/OscilloscopeQueries.h"
#include "workers/OscilloscopeSettings.h"

// Serves one opened oscilloscope: keeps the settings the client last sent,
// applies them and starts a measurement (0x40A), brings the measured data to
// the client (a block fetched with 0x40D after event 0x40E, or a stream of
// 0x416 records on send channel 2 ended by 0x40F), answers the verify and
// state queries and the information request, and turns the library's
// oscilloscope events into event messages. Every other command and event
// goes to DeviceWorker.
class OscilloscopeWorker : public DeviceWorker {
public:
    static constexpr uint32_t commandGetInfo = 0x400;
    static constexpr uint32_t commandVerifyRecordLength = 0x402;
    static constexpr uint32_t commandVerifySampleFrequency = 0x403;
    static constexpr uint32_t commandVerifySegmentCount = 0x404;
    static constexpr uint32_t commandVerifyTriggerDelay = 0x405;
    static constexpr uint32_t commandVerifyTriggerTimeOut = 0x406;
    static constexpr uint32_t commandIsChannelAvailable = 0x407;
    static constexpr uint32_t commandIsChannelTriggerAvailable = 0x408;
    static constexpr uint32_t commandVerifyChannelTriggerTime = 0x409;
    static constexpr uint32_t commandStart = 0x40A;
    static constexpr uint32_t commandStop = 0x40B;
    static constexpr uint32_t commandForceTrigger = 0x40C;
    static constexpr uint32_t commandGetData = 0x40D;
    static constexpr uint32_t commandDataInfo = 0x40E; // event, channel 0
    static constexpr uint32_t commandStreamEnded = 0x40F; // event, channel 2
    static constexpr uint32_t commandVerifySampleFrequencies = 0x410;
    static constexpr uint32_t commandIsTimeOutTriggered = 0x411;
    static constexpr uint32_t commandIsForceTriggered = 0x412;
    static constexpr uint32_t commandIsChannelTriggered = 0x413;
    static constexpr uint32_t commandIsTriggerInputTriggered = 0x414;
    static constexpr uint32_t commandTriggered = 0x415; // event, channel 0
    static constexpr uint32_t commandStreamData = 0x416; // event, channel 2
    static constexpr uint32_t commandStartConnectionTest = 0x417;
    static constexpr uint32_t commandConnectionTest = 0x418; // event, channel 0
    static constexpr uint32_t commandGetSettings = 0x419;
    static constexpr uint32_t commandSetSettings = 0x41A;
    static constexpr uint32_t commandSetSafeGroundEnabled = 0x41B;
    static constexpr uint32_t commandSetSafeGroundThreshold = 0x41C;

    // The library's oscilloscope events.
    static constexpr uint32_t eventDataReady = 2;
    static constexpr uint32_t eventStreamEnd = 3;
    static constexpr uint32_t eventConnectionTestCompleted = 4;
    static constexpr uint32_t eventTriggered = 5;

    // The library's measure mode masks.
    static constexpr uint32_t measureModeStream = 1;
    static constexpr uint32_t measureModeBlock = 2;

    // The clock source and the clock output with a frequency of their own.
    static constexpr uint32_t clockSourceWithFrequency = 1;
    static constexpr uint32_t clockOutputWithFrequency = 4;

    // dataRateMax: the data-rate limit of the connection that opened the
    // worker, the largest double when it has none. It only caps the figure
    // of the information reply; nothing is throttled.
    OscilloscopeWorker(std::unique_ptr<LibQorvan::Oscilloscope> oscilloscope, double dataRateMax);

    WorkerType type() const override { return WorkerType::Oscilloscope; }

    // Serves 0x400-0x41C and hands every other command to DeviceWorker.
    std::unique_ptr<Message> handleRequest(const Message& request) override;

protected:
    // Serves the library events 2-5 and hands every other one to
    // DeviceWorker.
    void handleEvent(uint32_t event, uint32_t value) override;
    // The stream's next pass, once its records are ready.
    bool servePendingWork() override;

private:
    // The information reply packs the device worker's records of the
    // instruments it describes.
    friend class OscilloscopeInfo;

    const LibQorvan::Oscilloscope& scope() const;

    // Settings: store, apply and start, return.
    void unpackSettings(DataUnpacker& unpacker);
    void storeSettings(DataUnpacker& unpacker);
    std::unique_ptr<Message> setSettings(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> getSettings(uint32_t requestId) const;
    std::unique_ptr<Message> start(uint32_t requestId, DataUnpacker& unpacker);
    void applyChannelSettings();
    void applyChannelTrigger(const LibQorvan::OscilloscopeChannelTrigger& trigger, const ChannelSettings& settings);
    void applyStreamSettings();
    void applyOtherModeSettings(uint32_t measureMode);
    std::unique_ptr<Message> setSafeGroundEnabled(uint32_t requestId, DataUnpacker& unpacker);
    std::unique_ptr<Message> setSafeGroundThreshold(uint32_t requestId, DataUnpacker& unpacker);

    // 0x40B; the measurement's stop and a wake-up behind its reply.
    std::unique_ptr<Message> stop(uint32_t requestId);

    OscilloscopeSettings m_settings;
    // One element per instrument channel, in channel order.
    std::vector<ChannelSettings> m_channelSettings;
    double m_dataRateMax;
    OscilloscopeMeasurement m_measurement;
    OscilloscopeQueries m_queries;
};
