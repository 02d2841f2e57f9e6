#include "bench/soak/Instrument.h"

#include <bit>

namespace soak {

using systest::ByteBuilder;
using systest::Bytes;

namespace {

Instrument scope(uint32_t serial, uint16_t channels, uint16_t ports, bool blockMode, bool keyed = false)
{
    return {serial, 0x102, channels, ports, ports, blockMode, keyed, false};
}

ByteBuilder& f64(ByteBuilder& bytes, double value)
{
    return bytes.u64(std::bit_cast<uint64_t>(value));
}

// One disabled trigger input or output per port.
ByteBuilder& triggerPorts(ByteBuilder& bytes, uint16_t inputs, uint16_t outputs)
{
    for (int i = 0; i < inputs + outputs; ++i)
        bytes.blob(ByteBuilder().u8(0).u8(0));
    return bytes;
}

Bytes channelSettings(bool enabled, bool trigger)
{
    ByteBuilder bytes;
    bytes.u8(enabled ? 1 : 0).u8(0);
    f64(bytes, 8.0).u8(trigger ? 1 : 0).u8(0);
    for (const double value : {0.5, 0.5, 0.05, 0.05}) // levels, hysteresises
        f64(bytes, value);
    bytes.u8(0);
    for (int i = 0; i < 3; ++i) // first time, bandwidth (none), second time
        f64(bytes, 0.0);
    return bytes;
}

} // namespace

const std::vector<Instrument>& oscilloscopes()
{
    static const std::vector<Instrument> scopes = {
        scope(20001, 2, 1, true), scope(20002, 4, 2, true), scope(30001, 4, 1, true),
        scope(24584, 2, 0, false, true),
    };
    return scopes;
}

const std::vector<Instrument>& generators()
{
    static const std::vector<Instrument> list = {
        {20003, 0x103, 0, 1, 1, false, false, false},
        {20002, 0x103, 0, 2, 2, false, false, false},
    };
    return list;
}

const std::vector<Instrument>& i2cHosts()
{
    static const std::vector<Instrument> list = {
        {20004, 0x104, 0, 0, 0, false, false, false},
        {20010, 0x104, 0, 0, 0, false, false, true},
    };
    return list;
}

Bytes openPayload(const Instrument& instrument)
{
    if (instrument.keyed)
        return ByteBuilder().u32(instrument.serial).u8(2).str("QORVAN-SIM");
    return ByteBuilder().u32(instrument.serial).u8(0).u32(0);
}

Bytes scopeSettings(const Instrument& scope, Measurement measurement)
{
    const bool stream = measurement != Measurement::Block;
    const bool fast = measurement == Measurement::FastStream;
    ByteBuilder settings;
    settings.u8(stream ? 0 : 1).u8(1).u8(0).u8(8); // internal clock, no clock output, 8 bits
    f64(settings, fast ? 10e6 : 1e6).u64(1000).u32(1);
    f64(settings, 0.0).u64(0); // pre-sample ratio, hold-off
    f64(settings, -1.0);       // no time-out
    for (int i = 0; i < 3; ++i) // delay, clock frequencies
        f64(settings, 0.0);
    ByteBuilder payload;
    payload.blob(settings);
    for (uint16_t channel = 0; channel < scope.channels; ++channel)
        payload.blob(channelSettings(channel == 0 || fast, channel == 0 && !stream));
    return triggerPorts(payload, scope.triggerInputs, scope.triggerOutputs);
}

Bytes fetchRequest(const Instrument& scope, uint32_t count)
{
    return ByteBuilder().u32(0).u32(count).u16(scope.channels).u32(1).u8(0x80);
}

size_t fetchReplySize(const Instrument& scope, uint32_t count)
{
    return 8 + 8 * size_t{scope.channels} + (size_t{count} + 7) / 8 * 8;
}

Bytes generatorStart(const Instrument& generator)
{
    ByteBuilder record;
    record.u64(1).u8(0).u8(1).u8(0); // one burst, continuous, output on, sine
    f64(record, 1.5).u8(1).u32(0);   // amplitude with auto ranging
    f64(record, 1000.0).u8(0);       // frequency in frequency mode 1
    for (const double value : {0.5, 0.25, 0.375}) // offset, phase, symmetry
        f64(record, value);
    record.u64(0).u32(0); // no sample data
    for (const double value : {1e-4, 1e-8, 1e-8}) // width, edge times
        f64(record, value);
    record.u64(1).u64(1); // burst sample and segment counts
    ByteBuilder payload;
    payload.blob(record);
    return triggerPorts(payload, generator.triggerInputs, generator.triggerOutputs);
}

} // namespace soak
