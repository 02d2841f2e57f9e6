// A generator worker attached to a fake client, the wire records its settings
// travel in, and the ways a test asks it and reads its replies.
#ifndef ZOLMA_TESTS_WORKERS_GENERATORWORKERFIXTURE_H
#define ZOLMA_TESTS_WORKERS_GENERATORWORKERFIXTURE_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "instrument/Exception.h"
#include "instrument/Generator.h"
#include "instrument/LibraryStatus.h"
#include "platform/Message.h"
#include "tests/workers/FakeClient.h"
#include "tests/workers/GeneratorCalls.h"
#include "tests/workers/WorkerFixture.h"
#include "tests/workers/Wire.h"
#include "workers/GeneratorWorker.h"

inline uint64_t f64(double value)
{
    return std::bit_cast<uint64_t>(value);
}

inline uint8_t i8(int8_t value)
{
    return static_cast<uint8_t>(value);
}

// The fields of a received settings blob (0x507, 0x524), in wire order, with
// values the simulated generator takes as they are.
struct SentSettings {
    uint64_t burstCount = 1;
    int8_t mode = 0;
    uint8_t outputOn = 0;
    int8_t signalType = 0;
    double amplitude = 1.5;
    uint8_t autoRanging = 1;
    uint32_t rangeIndex = 0;
    double frequency = 2000.0;
    int8_t frequencyMode = 0;
    double offset = 0.5;
    double phase = 0.25;
    double symmetry = 0.375;
    uint64_t dataLength = 0;
    std::vector<uint8_t> samples;
    double width = 1e-4;
    double leadingEdgeTime = 1e-8;
    double trailingEdgeTime = 2e-8;
    uint64_t burstSampleCount = 100;
    uint64_t burstSegmentCount = 4;

    // The record behind the blob's length.
    std::vector<uint8_t> record() const
    {
        Wire wire;
        wire.u64(burstCount).u8(i8(mode)).u8(outputOn).u8(i8(signalType)).u64(f64(amplitude)).u8(autoRanging);
        wire.u32(rangeIndex).u64(f64(frequency)).u8(i8(frequencyMode)).u64(f64(offset)).u64(f64(phase));
        wire.u64(f64(symmetry)).u64(dataLength).u32(static_cast<uint32_t>(samples.size()));
        std::vector<uint8_t> bytes = wire.bytes();
        bytes.insert(bytes.end(), samples.begin(), samples.end());
        Wire tail;
        tail.u64(f64(width)).u64(f64(leadingEdgeTime)).u64(f64(trailingEdgeTime)).u64(burstSampleCount);
        tail.u64(burstSegmentCount);
        bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
        return bytes;
    }
};

// The settings as 0x523 reports them, in its order.
struct Report {
    int8_t mode = 0;
    uint64_t burstCount = 0;
    uint64_t burstSampleCount = 0;
    uint64_t burstSegmentCount = 0;
    uint8_t outputOn = 0;
    uint8_t outputInvert = 0;
    int8_t signalType = 0;
    double amplitude = 0.0;
    int8_t frequencyMode = 0;
    double frequency0 = 0.0;
    double frequency1 = 0.0;
    double offset = 0.0;
    double phase = 0.0;
    double symmetry = 0.0;
    double width = 0.0;
    double leadingEdgeTime = 0.0;
    double trailingEdgeTime = 0.0;
    uint64_t dataLength = 0;

    // What a received blob stores in a new worker.
    static Report of(const SentSettings& s)
    {
        Report r;
        r.mode = s.mode;
        r.burstCount = s.burstCount;
        r.burstSampleCount = s.burstSampleCount;
        r.burstSegmentCount = s.burstSegmentCount;
        r.outputOn = s.outputOn != 0;
        r.signalType = s.signalType;
        r.amplitude = s.amplitude;
        r.frequencyMode = s.frequencyMode;
        if (s.frequencyMode == 0)
            r.frequency0 = s.frequency;
        if (s.frequencyMode == 1)
            r.frequency1 = s.frequency;
        r.offset = s.offset;
        r.phase = s.phase;
        r.symmetry = s.symmetry;
        r.width = s.width;
        r.leadingEdgeTime = s.leadingEdgeTime;
        r.trailingEdgeTime = s.trailingEdgeTime;
        r.dataLength = s.dataLength;
        return r;
    }

    Wire blob() const
    {
        Wire record;
        record.u8(i8(mode)).u64(burstCount).u64(burstSampleCount).u64(burstSegmentCount).u8(outputOn);
        record.u8(outputInvert).u8(i8(signalType)).u64(f64(amplitude)).u8(i8(frequencyMode));
        record.u64(f64(frequency0)).u64(f64(frequency1)).u64(f64(offset)).u64(f64(phase)).u64(f64(symmetry));
        record.u64(f64(width)).u64(f64(leadingEdgeTime)).u64(f64(trailingEdgeTime)).u64(dataLength);
        return Wire().blob(record);
    }
};

// One trigger setting element: u32 length, u8 enabled, i8 bit number, then
// `extra` further bytes.
inline Wire triggerElement(uint8_t enabled, int8_t bitNumber, uint32_t extra = 0)
{
    Wire element;
    element.u32(2 + extra).u8(enabled).u8(i8(bitNumber));
    for (uint32_t i = 0; i < extra; ++i)
        element.u8(0xEE);
    return element;
}

// A blob of these record bytes.
inline Wire blobOf(const std::vector<uint8_t>& record)
{
    Wire blob;
    blob.u32(static_cast<uint32_t>(record.size()));
    for (uint8_t byte : record)
        blob.u8(byte);
    return blob;
}

// A settings request of the generators with one trigger input and output:
// the blob, then input kind 1 and output event 2, both enabled.
inline Wire settingsRequest(const SentSettings& settings, uint32_t surplus = 0)
{
    std::vector<uint8_t> record = settings.record();
    record.resize(record.size() + surplus, 0xAB);
    return blobOf(record).append(triggerElement(1, 1)).append(triggerElement(1, 2));
}

inline std::vector<uint8_t> payloadOf(const Message& message)
{
    return std::vector<uint8_t>(message.payload(), message.payload() + message.payloadSize());
}

// A response as the client's dispatcher makes it: the status of a library
// exception, status 1 and the text of any other.
struct Answer {
    uint16_t status;
    std::vector<uint8_t> payload;
    std::string text;
};

class GeneratorWorkerTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        GeneratorCalls::reset();
    }

    void TearDown() override
    {
        WorkerTest::TearDown();
        GeneratorCalls::reset();
    }

    // The generator of 20003 unless said otherwise, attached to a new client
    // 5 whose loop the test starts when it needs events.
    GeneratorWorker& attached(uint32_t serialNumber = 20003)
    {
        client = &addClient(5);
        worker = &keep(new GeneratorWorker(open<LibQorvan::Generator>(serialNumber, QV_DEVICETYPE_GENERATOR)));
        worker->attachClient(client);
        return *worker;
    }

    std::unique_ptr<Message> ask(uint32_t command, const Wire& payload = Wire()) const
    {
        const std::unique_ptr<Message> req(Message::createRequest(
            command, static_cast<uint32_t>(payload.size()), payload.bytes().data()));
        std::unique_ptr<Message> response = worker->handleRequest(*req);
        EXPECT_EQ(command, response->command());
        EXPECT_EQ(req->id(), response->id());
        EXPECT_EQ(MessageKind::Response, response->kind());
        return response;
    }

    Answer answer(uint32_t command, const Wire& payload = Wire()) const
    {
        try {
            return {0, payloadOf(*ask(command, payload)), ""};
        } catch (const LibQorvan::Exception& error) {
            return {statusToErrorCode(error.status()), {}, error.what()};
        } catch (const std::exception& error) {
            return {1, {}, error.what()};
        }
    }

    std::string outOfRange(uint32_t command, const Wire& payload) const
    {
        const Answer refused = answer(command, payload);
        EXPECT_EQ(1, refused.status) << std::hex << command;
        return refused.text;
    }

    // The settings part of the 0x523 reply.
    std::vector<uint8_t> report() const
    {
        std::vector<uint8_t> bytes = payloadOf(*ask(0x523));
        bytes.resize(113);
        return bytes;
    }

    // `size` bytes of it from `offset`.
    std::vector<uint8_t> reportField(size_t offset, size_t size) const
    {
        const std::vector<uint8_t> bytes = report();
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + size);
    }

    // The state blob of the 0x523 reply: running, burst active, controllable.
    std::vector<uint8_t> state() const
    {
        const std::vector<uint8_t> bytes = payloadOf(*ask(0x523));
        return std::vector<uint8_t>(bytes.begin() + 113, bytes.begin() + 120);
    }

    std::vector<SentMessage> events(uint32_t command) const
    {
        std::vector<SentMessage> found;
        for (const SentMessage& sent : client->sent()) {
            if (sent.command == command)
                found.push_back(sent);
        }
        return found;
    }

    // The payloads of the 0x522 events sent so far.
    std::vector<std::vector<uint8_t>> rangeEvents() const
    {
        std::vector<std::vector<uint8_t>> payloads;
        for (const SentMessage& sent : events(GeneratorWorker::eventAmplitudeRangeChanged)) {
            EXPECT_EQ(1u, sent.channel);
            EXPECT_EQ(MessageKind::Event, sent.kind);
            EXPECT_EQ(0u, sent.id);
            payloads.push_back(sent.payload);
        }
        return payloads;
    }

    static std::vector<uint8_t> u32(uint32_t value) { return Wire().u32(value).bytes(); }

    FakeClient* client = nullptr;
    GeneratorWorker* worker = nullptr;
};

#endif // ZOLMA_TESTS_WORKERS_GENERATORWORKERFIXTURE_H
