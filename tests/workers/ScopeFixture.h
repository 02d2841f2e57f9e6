#ifndef ZOLMA_TESTS_WORKERS_SCOPEFIXTURE_H
#define ZOLMA_TESTS_WORKERS_SCOPEFIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/Message.h"
#include "tests/workers/ErrorText.h"
#include "tests/workers/ScopeCallLog.h"
#include "tests/workers/TestDeadline.h"
#include "tests/workers/Wire.h"
#include "tests/workers/WorkerFixture.h"
#include "workers/OscilloscopeWorker.h"

inline Wire& f64(Wire& wire, double value)
{
    return wire.u64(std::bit_cast<uint64_t>(value));
}

inline Wire f64(Wire&& wire, double value)
{
    f64(wire, value);
    return std::move(wire);
}

// A bit vector: its bit count, then the bits, the first in the most
// significant bit of the first byte.
inline Wire bits(const std::vector<bool>& values)
{
    Wire wire;
    wire.u32(static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t j = i; j < values.size() && j < i + 8; ++j)
            if (values[j])
                byte |= static_cast<uint8_t>(0x80 >> (j - i));
        wire.u8(byte);
    }
    return wire;
}

// The scope-wide settings as a client writes them, in wire order.
struct ScopeSettingsWire {
    int8_t measureMode = 0;
    int8_t clockSource = 0;
    int8_t clockOutput = 0;
    uint8_t resolution = 0;
    double sampleFrequency = 0.0;
    uint64_t recordLength = 0;
    uint32_t segmentCount = 0;
    double preSampleRatio = 0.0;
    uint64_t triggerHoldOffCount = 0;
    double triggerTimeOut = 0.0;
    double triggerDelay = 0.0;
    double clockSourceFrequency = 0.0;
    double clockOutputFrequency = 0.0;

    // The 72-byte record, without its length.
    Wire record() const
    {
        Wire wire;
        wire.u8(static_cast<uint8_t>(measureMode)).u8(static_cast<uint8_t>(clockSource));
        wire.u8(static_cast<uint8_t>(clockOutput)).u8(resolution);
        f64(wire, sampleFrequency).u64(recordLength).u32(segmentCount);
        f64(wire, preSampleRatio).u64(triggerHoldOffCount);
        f64(wire, triggerTimeOut);
        f64(wire, triggerDelay);
        f64(wire, clockSourceFrequency);
        f64(wire, clockOutputFrequency);
        return wire;
    }
};

// One channel's settings as a client writes them, in wire order.
struct ChannelSettingsWire {
    uint8_t enabled = 0;
    int8_t coupling = 0;
    double range = 0.0;
    uint8_t triggerEnabled = 0;
    int8_t triggerKind = 0;
    std::array<double, 2> levels{};
    std::array<double, 2> hysteresises{};
    int8_t condition = 0;
    std::array<double, 2> times{};
    double bandwidth = 0.0;

    // The 69-byte record, without its length.
    Wire record() const
    {
        Wire wire;
        wire.u8(enabled).u8(static_cast<uint8_t>(coupling));
        f64(wire, range).u8(triggerEnabled).u8(static_cast<uint8_t>(triggerKind));
        f64(wire, levels[0]);
        f64(wire, levels[1]);
        f64(wire, hysteresises[0]);
        f64(wire, hysteresises[1]);
        wire.u8(static_cast<uint8_t>(condition));
        f64(wire, times[0]);
        f64(wire, bandwidth);
        f64(wire, times[1]);
        return wire;
    }
};

// A trigger input or output element: enabled and bit number.
inline Wire triggerElement(uint8_t enabled, int8_t bitNumber)
{
    return Wire().blob(Wire().u8(enabled).u8(static_cast<uint8_t>(bitNumber)));
}

// That many trigger elements, disabled with bit 0.
inline Wire offTriggers(size_t count)
{
    Wire wire;
    for (size_t i = 0; i < count; ++i)
        wire.append(triggerElement(0, 0));
    return wire;
}

// A block measurement of 1000 samples at 1 MHz on the internal clock, with
// no time-out.
inline ScopeSettingsWire blockScope(uint8_t resolution)
{
    ScopeSettingsWire scope;
    scope.measureMode = 1;
    scope.clockSource = 1;
    scope.resolution = resolution;
    scope.sampleFrequency = 1e6;
    scope.recordLength = 1000;
    scope.segmentCount = 1;
    scope.triggerTimeOut = -1;
    return scope;
}

// An enabled channel at range 8 (coupling bit 0), with its trigger off or on
// a rising edge at mid range, which fires.
inline ChannelSettingsWire enabledChannel(bool risingTrigger = false)
{
    ChannelSettingsWire channel;
    channel.enabled = 1;
    channel.range = 8;
    channel.triggerEnabled = risingTrigger ? 1 : 0;
    channel.levels = {0.5, 0.5};
    channel.hysteresises = {0.05, 0.05};
    return channel;
}

// A whole settings payload: the scope blob, one blob per channel, then the
// trigger elements (inputs, then outputs), all disabled with bit 0 unless
// given.
inline Wire settingsPayload(const ScopeSettingsWire& scope, const std::vector<ChannelSettingsWire>& channels,
                            const Wire& triggerElements)
{
    Wire wire;
    wire.blob(scope.record());
    for (const ChannelSettingsWire& channel : channels)
        wire.blob(channel.record());
    return wire.append(triggerElements);
}

// An oscilloscope worker whose event handler, and one wake-up of it as the
// library's signal gives it, the tests may call while its loop is stopped.
class TestScopeWorker : public OscilloscopeWorker {
public:
    using OscilloscopeWorker::handleEvent;
    using OscilloscopeWorker::OscilloscopeWorker;
    void wakeUp() { onLibraryEvent(); }
};

class ScopeTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        ScopeCallLog::reset();
    }

    void TearDown() override
    {
        WorkerTest::TearDown();
        ScopeCallLog::reset();
    }

    // A worker on the instrument, attached to a new client 7 whose loop is
    // not started yet.
    TestScopeWorker& attach(uint32_t serialNumber = 20001, double dataRateMax = DBL_MAX)
    {
        client = &addClient(7);
        std::unique_ptr<LibQorvan::Oscilloscope> scope =
            open<LibQorvan::Oscilloscope>(serialNumber, QV_DEVICETYPE_OSCILLOSCOPE);
        handle = scope->handle();
        worker = &keep(new TestScopeWorker(std::move(scope), dataRateMax));
        worker->attachClient(client);
        return *worker;
    }

    // The response to a request. A running loop is stopped around it, so
    // that the request is served while no event is.
    std::unique_ptr<Message> ask(uint32_t command, const Wire& payload = Wire())
    {
        const bool running = client->eventLoop()->isRunning();
        if (running)
            client->stopLoop();
        const std::unique_ptr<Message> request(
            Message::createRequest(command, static_cast<uint32_t>(payload.size()), payload.bytes().data()));
        std::unique_ptr<Message> response = worker->handleRequest(*request);
        if (running)
            client->startLoop();
        return response;
    }

    // The text of the exception of type E that the request raises.
    template <typename E>
    std::string refusal(uint32_t command, const Wire& payload = Wire())
    {
        return errorText<E>([&] { ask(command, payload); });
    }

    static std::vector<uint8_t> payloadOf(const Message& message)
    {
        return std::vector<uint8_t>(message.payload(), message.payload() + message.payloadSize());
    }

    // The messages of that command the client received, in order.
    std::vector<SentMessage> sentOf(uint32_t command) const
    {
        std::vector<SentMessage> matching;
        for (const SentMessage& sent : client->sent())
            if (sent.command == command)
                matching.push_back(sent);
        return matching;
    }

    // Waits, with a generous deadline, until the client received that many
    // messages of the command.
    bool waitFor(uint32_t command, size_t count = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + testDeadline;
        while (sentOf(command).size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    FakeClient* client = nullptr;
    TestScopeWorker* worker = nullptr;
    // The worker's oscilloscope handle.
    QvHandle handle = 0;
};

#endif
