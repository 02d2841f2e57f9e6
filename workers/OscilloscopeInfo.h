#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/DataPacker.h"
#include "platform/Message.h"

class OscilloscopeWorker;

// The information reply 0x400 of an oscilloscope worker: the record of its
// instrument, that instrument's information blob (its capabilities, then its
// verify information), then the block of the instruments that a combined
// instrument contains, each with its record and information blob. The
// records are the device worker's.
class OscilloscopeInfo {
public:
    explicit OscilloscopeInfo(const OscilloscopeWorker& worker);

    std::unique_ptr<Message> reply(uint32_t requestId) const;

private:
    void packInfoBlob(DataPacker& packer, const LibQorvan::Oscilloscope& oscilloscope) const;
    void packCapabilities(DataPacker& packer, const LibQorvan::Oscilloscope& oscilloscope) const;
    void packScopePart(DataPacker& packer, const LibQorvan::Oscilloscope& oscilloscope) const;
    static void packChannelPart(DataPacker& packer, const LibQorvan::OscilloscopeChannel& channel);
    void packContainedDevices(DataPacker& packer) const;
    void packContainedBlock(DataPacker& block) const;
    static uint64_t recordLengthMax(const LibQorvan::Oscilloscope& oscilloscope, uint32_t measureModes,
                                    uint32_t measureMode, const std::vector<uint8_t>& resolutions);
    static std::vector<double> sampleFrequencyLimits(const LibQorvan::Oscilloscope& oscilloscope, uint32_t measureModes,
                                                     uint32_t measureMode, const std::vector<uint8_t>& resolutions,
                                                     bool minima);

    const OscilloscopeWorker& m_worker;
};
