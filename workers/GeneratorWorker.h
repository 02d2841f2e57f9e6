#pragma once

#include <cstdint>
#include <memory>

#include "instrument/Generator.h"
#include "workers/DeviceWorker.h"
#include "workers/GeneratorSettings.h"

// Serves one opened signal generator: commands 0x500-0x524 (information,
// verifiers, setters, sample data, settings as a whole, start and stop,
// status). It keeps the settings as the client last sent them, which outlive
// a detached session, and the amplitude range it last saw on the instrument,
// and reports a change of that range (0x522) and of whether the generator is
// controllable (0x516) on send channel 1. Every other command and event goes
// to DeviceWorker.
class GeneratorWorker : public DeviceWorker {
public:
    static constexpr uint32_t eventControllableChanged = 0x516;
    static constexpr uint32_t eventAmplitudeRangeChanged = 0x522;
    // The library's event number for a change of the controllable state.
    static constexpr uint32_t libraryEventControllable = 7;

    explicit GeneratorWorker(std::unique_ptr<LibQorvan::Generator> generator);

    WorkerType type() const override { return WorkerType::Generator; }
    std::unique_ptr<Message> handleRequest(const Message& request) override;

protected:
    // Library event 7 becomes 0x516; every other goes to DeviceWorker.
    void handleEvent(uint32_t event, uint32_t value) override;

private:
    using Response = std::unique_ptr<Message>;
    // A library setter of one f64, and the verifier of an edge time.
    using SetDouble = void (*)(uint32_t handle, double value);
    using VerifyEdgeTime = double (*)(uint32_t handle, double time, uint32_t signalType, double p1, double p2,
                                      double p3, double p4);

    Response serve(uint32_t command, uint32_t id, const Message& request);

    // Information reply 0x500.
    Response getInfo(uint32_t id);

    // The verifiers: the library's answer for a value under the conditions
    // sent; they change nothing.
    Response verifyAmplitude(uint32_t id, DataUnpacker& unpacker);
    Response verifyFrequency(uint32_t id, DataUnpacker& unpacker);
    Response verifyOffset(uint32_t id, DataUnpacker& unpacker);
    Response verifyPhase(uint32_t id, DataUnpacker& unpacker);
    Response verifySymmetry(uint32_t id, DataUnpacker& unpacker);
    Response verifyDataLength(uint32_t id, DataUnpacker& unpacker);
    Response verifyWidth(uint32_t id, DataUnpacker& unpacker);
    Response verifyBurstSegmentCount(uint32_t id, DataUnpacker& unpacker);
    // The leading or the trailing edge time.
    Response verifyEdgeTime(uint32_t id, uint32_t command, DataUnpacker& unpacker, VerifyEdgeTime call);

    // The setters of one value: each stores its value before the library call
    // (a failed call leaves it stored) and then checks the amplitude range.
    Response setOutputOn(uint32_t id, DataUnpacker& unpacker);
    Response setSignalType(uint32_t id, DataUnpacker& unpacker);
    Response setFrequency(uint32_t id, DataUnpacker& unpacker);
    Response setOutputInvert(uint32_t id, DataUnpacker& unpacker);
    // Amplitude, offset, phase, symmetry, width and the edge times.
    Response setDouble(uint32_t id, uint32_t command, DataUnpacker& unpacker, double& field, SetDouble call);
    // 0x510: the whole payload is samples of the instrument's raw type.
    Response setData(uint32_t id, const uint8_t* payload, uint32_t size);
    Response getStatus(uint32_t id);

    // The settings as a whole: 0x507 stores, applies and starts, 0x524 only
    // stores, 0x523 reports; 0x508 stops.
    Response start(uint32_t id, DataUnpacker& unpacker);
    Response setSettings(uint32_t id, DataUnpacker& unpacker);
    Response getSettings(uint32_t id);
    Response stop(uint32_t id);

    // Reads a received settings blob into the stored settings and hands the
    // sample data it carries to the instrument.
    void unpackSettings(DataUnpacker& unpacker);
    // Applies the stored signal settings and mode in their fixed order.
    void applySettings();
    // The stored frequency of the stored frequency mode; std::out_of_range
    // "Index out of range" for a mode number without a slot.
    double storedFrequency();
    // Sends 0x522 when the instrument's amplitude range is no longer the one
    // last seen and is one of its list.
    void checkAmplitudeRange();
    void onControllableChanged();

    uint32_t handle() const { return device().handle(); }

    double m_cachedAmplitudeRange = 0.0;
    GeneratorSettings m_settings;
};
