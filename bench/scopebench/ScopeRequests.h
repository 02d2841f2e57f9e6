#pragma once

#include "bench/harness/Stopwatch.h"
#include "tests/system/ByteBuilder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace bench {

// Oscilloscope 20002 as this bench measures it, with its 4 channels, and the
// requests and messages of its measurement data.
constexpr uint32_t kSerial = 20002;
constexpr uint16_t kChannels = 4;
constexpr uint8_t kAllChannels = 0xF0; // bit 0 is the first bit of the vector's byte
constexpr double kStreamRate = 2.5e6;  // the top stream rate of 4 channels at 8 bits
// The longest this bench waits for the server.
constexpr auto kDeadline = std::chrono::seconds(60);

enum : uint32_t {
    commandNop = 0x000,
    commandOpenOscilloscope = 0x102,
    commandStart = 0x40A,
    commandStop = 0x40B,
    commandGetData = 0x40D,
    commandDataInfo = 0x40E,
    commandStreamEnded = 0x40F,
    commandStreamData = 0x416,
    commandConnectionTest = 0x417,
    commandConnectionTestData = 0x418,
};

// The settings of 20002: every channel enabled at range 8, the trigger of
// channel 0 at mid range in block mode, the trigger inputs and outputs off.
systest::Bytes settings(uint8_t measureModeBit, uint8_t resolution, double sampleFrequency, uint64_t recordLength);
// The channel vector with every channel set.
const systest::Bytes& allChannels();
// The size of a MeasurementData message for all four channels.
size_t dataMessageSize(uint64_t samples, uint64_t sampleSize);

} // namespace bench
