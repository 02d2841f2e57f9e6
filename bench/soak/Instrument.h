#pragma once

#include "tests/system/ByteBuilder.h"

#include <cstdint>
#include <vector>

namespace soak {

// One instrument of the simulated library as the soak uses it, and the
// request payloads built for it.
struct Instrument {
    uint32_t serial = 0;
    uint32_t openCommand = 0; // 0x102 oscilloscope, 0x103 generator, 0x104 I2C host
    uint16_t channels = 0;
    uint16_t triggerInputs = 0;
    uint16_t triggerOutputs = 0;
    bool blockMode = false; // an oscilloscope that takes block measurements
    bool keyed = false;     // opens only with the key (method 0x4)
    bool comesAndGoes = false; // plugged and unplugged all the time

    // The worker type of the instrument opened with its command.
    uint32_t workerType() const { return openCommand - 0x100; }
};

// Every oscilloscope served, block-capable or not (the combined 30001
// included; 20009 is of a product the server does not serve).
const std::vector<Instrument>& oscilloscopes();
const std::vector<Instrument>& generators();
const std::vector<Instrument>& i2cHosts();

systest::Bytes openPayload(const Instrument& instrument);
enum class Measurement { Block, Stream, FastStream };

// 8 bits at 1 MHz on channel 0 (range 8), the others off: a block of 1000
// samples that channel 0's rising edge at mid range triggers, or a stream;
// a fast stream has every channel on at the highest rate the library allows.
systest::Bytes scopeSettings(const Instrument& scope, Measurement measurement);
// 0x40D: the first `count` samples of channel 0.
systest::Bytes fetchRequest(const Instrument& scope, uint32_t count);
// The size of its reply: the header fields and one section per channel, the
// one of channel 0 rounded up to whole 8 bytes.
size_t fetchReplySize(const Instrument& scope, uint32_t count);
// 0x507: a continuous sine of 1000 Hz, amplitude 1.5, trigger ports off.
systest::Bytes generatorStart(const Instrument& generator);

} // namespace soak
