/*
 * Builds a generator's capability record by asking the library about each reported signal type and
 * native mode in turn and merging the answers. ask fetches one minimum and maximum, and
 * Limits::fold widens a running pair with it, while FrequencyLimits keeps a separate maximum per
 * signal type bit. The signal type limits are gathered in locals and packed after the loop,
 * because the record's field order differs from the order in which the loop learns them. The
 * finished record reaches the caller's packer as one blob.
 */
#include "workers/GeneratorCapabilities.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "instrument/PropertyAccess.h"
#include "instrument/libqorvan.h"
#include "workers/AmplitudeRanges.h"
#include "workers/LibraryCalls.h"

namespace {

constexpr double largestDouble = std::numeric_limits<double>::max();
constexpr uint64_t largestUInt64 = std::numeric_limits<uint64_t>::max();

constexpr uint32_t propertyFlag73 = 73;
constexpr uint32_t property74 = 74;
constexpr uint32_t property75 = 75;

// Lengths of the two bit walks: bits 0 to 6 of the signal types and bits 0 to 11 of the modes.
// signalTypeBits is also sent as an element count, so changing it changes the record's layout.
constexpr uint32_t signalTypeBits = 7;
constexpr uint32_t nativeModeBits = 12;

// Signal type masks the limits are asked for.
constexpr uint32_t signalTypesWithAmplitude = 0x77;
constexpr uint32_t signalTypeWithDataLength = 0x20;
constexpr uint32_t signalTypesWithSymmetry = 0x07;
// Mode masks with burst limits.
constexpr uint64_t modeBurstCount = 0x2;
constexpr uint64_t modeBurstSampleCountFirst = 0x100;
constexpr uint64_t modeBurstSampleCountSecond = 0x200;

// A minimum and a maximum: the answer of one limit query, or the running
// values folded over several.
template <typename T>
struct Limits {
    // Running values start with the minimum above the maximum: {largest, 0} folded with {2, 10}
    // and then {1, 5} ends as {1, 10}. A pair that met no answer keeps its seed.
    T minimum;
    T maximum;

    // Keeps the smaller minimum and the larger maximum.
    void fold(const Limits& answer)
    {
        minimum = std::min(minimum, answer.minimum);
        maximum = std::max(maximum, answer.maximum);
    }

    void pack(DataPacker& packer) const
    {
        put(packer, minimum);
        put(packer, maximum);
    }

    static void put(DataPacker& packer, double value) { packer.putDouble(value); }
    static void put(DataPacker& packer, uint64_t value) { packer.putUInt64(value); }
};

// Asks a limit query, query(arguments..., &minimum, &maximum) with both outs
// 0 beforehand, and judges it.
template <typename T, typename Query, typename... Arguments>
Limits<T> ask(Query query, Arguments... arguments)
{
    Limits<T> answer{0, 0};
    judged([&] { query(arguments..., &answer.minimum, &answer.maximum); });
    return answer;
}

// The limits of one frequency mode: the minimum over the signal types and
// the maximum of each signal type bit.
struct FrequencyLimits {
    double minimum = largestDouble;
    double maximum[signalTypeBits] = {};

    // Takes 68 bytes: 8 for the minimum, 4 for the count and 7 times 8 for the maxima, with 0 for
    // a signal type that was not asked about.
    void pack(DataPacker& packer) const
    {
        packer.putDouble(minimum);
        packer.putUInt32(signalTypeBits);
        for (double value : maximum)
            packer.putDouble(value);
    }
};

// A generic property of sizeof(T) bytes; a false answer fails it.
template <typename T>
T property(const LibQorvan::Device& generator, uint32_t id)
{
    // T sets how many bytes are asked for: 1 for property 73, 8 for 74 and 75.
    T value{};
    uint32_t length = sizeof value;
    if (!ObjIO(generator.handle(), id, nullptr, 0, &value, &length))
        throw objIOFailure(id);
    return value;
}

} // namespace

void packGeneratorCapabilities(const LibQorvan::Device& generator, DataPacker& packer)
{
    const uint32_t h = generator.handle();
    // Filled apart from the caller's packer, which stays untouched if something below throws
    // before putBlob.
    DataPacker record(512);
    record.putUInt16(static_cast<uint16_t>(generator.triggerInputs().size()));
    record.putUInt16(static_cast<uint16_t>(generator.triggerOutputs().size()));
    record.putUInt32(judged([h] { return GenGetConnectorType(h); }));
    record.putUInt32(judged([h] { return GenGetDataRawType(h); }));
    record.putBool(judged([h] { return GenIsDifferential(h); }));
    record.putDouble(judged([h] { return GenGetImpedance(h); }));
    record.putUInt8(judged([h] { return GenGetResolution(h); }));
    const uint64_t nativeModes = judged([h] { return GenGetModesNative(h); });
    record.putUInt64(nativeModes);

    uint64_t burstCountMaximum = 0;
    Limits<uint64_t> burstSampleCount{largestUInt64, 0};
    // With native modes 0x302 the walk acts on bits 1, 8 and 9: bit 1 gives the burst count
    // maximum, and bits 8 and 9 are merged into one sample count range. Without bit 1 the maximum
    // stays 0.
    for (uint32_t bit = 0; bit < nativeModeBits; ++bit) {
        const uint64_t m = uint64_t{1} << bit;
        if ((nativeModes & m) == 0)
            continue;
        if (m == modeBurstCount) {
            burstCountMaximum =
                ask<uint64_t>(GenGetBurstCountMinMaxEx, h, m).maximum;
        } else if (m == modeBurstSampleCountFirst || m == modeBurstSampleCountSecond) {
            burstSampleCount.fold(
                ask<uint64_t>(GenGetBurstSampleCountMinMaxEx, h, m));
        }
    }
    record.putUInt64(burstCountMaximum);

    const uint32_t signalTypes = judged([h] { return GenGetSignalTypes(h); });
    record.putUInt32(signalTypes);

    Limits<double> amplitude{largestDouble, 0.0};
    Limits<uint64_t> dataLength{largestUInt64, 0};
    uint32_t frequencyModes[signalTypeBits] = {};
    FrequencyLimits frequency[2]; // frequency mode masks 1 and 2
    // Offsets can be negative, so this maximum starts at the lowest double instead of 0.
    Limits<double> offset{largestDouble, -largestDouble};
    Limits<double> phase{1.0, 0.0};
    Limits<double> symmetry{1.0, 0.0};
    uint32_t withPhase = 0;
    uint32_t withEdgeTimes = 0;
    for (uint32_t i = 0; i < signalTypeBits; ++i) {
        // Each type is asked about by its own mask. Bit 3 (0x08) lies outside 0x77, so it skips
        // amplitude and frequency but still gets the offset, phase and edge time queries.
        const uint32_t t = uint32_t{1} << i;
        if ((signalTypes & t) == 0)
            continue;
        if (t & signalTypesWithAmplitude)
            amplitude.fold(ask<double>(GenGetAmplitudeMinMaxEx, h, t));
        if (t == signalTypeWithDataLength)
            dataLength.fold(ask<uint64_t>(GenGetDataLengthMinMaxEx, h, t));
        if (t & signalTypesWithAmplitude) {
            frequencyModes[i] = judged([&] { return GenGetFrequencyModesEx(h, t); });
            for (uint32_t slot = 0; slot < 2; ++slot) {
                const uint32_t fmode = uint32_t{1} << slot;
                if ((frequencyModes[i] & fmode) == 0)
                    continue;
                const Limits<double> answer =
                    ask<double>(GenGetFrequencyMinMaxEx, h, fmode, t);
                // The types share one minimum per frequency mode, while the maxima stay apart:
                // signal type bit 2 fills maximum[2].
                frequency[slot].minimum = std::min(frequency[slot].minimum, answer.minimum);
                frequency[slot].maximum[i] = answer.maximum;
            }
        }
        offset.fold(ask<double>(GenGetOffsetMinMaxEx, h, t));
        if (judged([&] { return GenHasPhaseEx(h, t); })) {
            withPhase |= t;
            phase.fold(ask<double>(GenGetPhaseMinMaxEx, h, t));
        }
        if (t & signalTypesWithSymmetry)
            symmetry.fold(ask<double>(GenGetSymmetryMinMaxEx, h, t));
        if (judged([&] { return GenHasEdgeTimeEx(h, t); }))
            withEdgeTimes |= t;
    }

    amplitude.pack(record);
    const std::vector<double> ranges = amplitudeRanges(h);
    record.putVector(ranges);
    dataLength.pack(record);
    record.putUInt32(signalTypeBits);
    for (uint32_t modes : frequencyModes)
        record.putUInt32(modes);
    frequency[0].pack(record);
    frequency[1].pack(record);
    offset.pack(record);
    // Without a type that has phase the seed 1, 0 would go out; the record says 0, 0 instead, and
    // the withPhase mask at its end is 0 too.
    if (withPhase == 0)
        phase = {0.0, 0.0};
    phase.pack(record);
    symmetry.pack(record);
    record.putDouble(judged([h] { return GenGetOutputValueMin(h); }));
    record.putDouble(judged([h] { return GenGetOutputValueMax(h); }));
    record.putBool(property<uint8_t>(generator, propertyFlag73) == 1);
    record.putUInt64(property<uint64_t>(generator, property74));
    record.putBool(judged([h] { return GenHasOutputInvert(h); }));
    record.putUInt64(property<uint64_t>(generator, property75));
    record.putUInt32(withEdgeTimes);
    burstSampleCount.pack(record);
    record.putUInt32(withPhase);
    packer.putBlob(record);
}
