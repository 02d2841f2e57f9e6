/*
 * Builds the payload of an oscilloscope's information reply by asking the library for each figure
 * and packing the answers into nested blobs. reply() writes the instrument's own record and
 * information blob, then the block of contained instruments, which goes through packInfoBlob again
 * with an oscilloscope opened for the purpose. That is why the packing methods take the instrument
 * or channel as a parameter. No names are written with the fields: their position tells them
 * apart, so an absent feature still gets its field, as 0 or an empty list. The object keeps only a
 * reference to the worker, which must outlive it.
 */
#include "workers/OscilloscopeInfo.h"

#include <algorithm>
#include <cfloat>
#include <exception>

#include "instrument/PropertyAccess.h"
#include "instrument/libqorvan.h"
#include "workers/DeviceListWorker.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeWorker.h"
#include "workers/WorkerMessages.h"

namespace {

// The generic property id of the information reply's data rate.
constexpr uint32_t propertyDataRateMax = 81;

// The couplings whose ranges the capabilities list, and the trigger kinds
// whose conditions they list.
constexpr uint64_t capabilityCouplings[] = {1, 2, 4, 8, 16};
// One condition entry for each of the bits 0 to 14. Count and mask belong together, 2^15 - 1 =
// 0x7FFF: packChannelPart masks with the one and loops to the other, so changing only one would
// separate the kinds listed from their conditions.
constexpr unsigned capabilityKindCount = 15;
constexpr uint64_t capabilityKindMask = 0x7FFF;

} // namespace

OscilloscopeInfo::OscilloscopeInfo(const OscilloscopeWorker& worker)
    : m_worker(worker)
{
}

std::unique_ptr<Message> OscilloscopeInfo::reply(uint32_t requestId) const
{
    // A failure in the instrument's own record or blob leaves this method, and no reply is made.
    // Only the contained devices have a handler for that.
    DataPacker payload(4096);
    m_worker.packDeviceInfo(payload);
    packInfoBlob(payload, m_worker.scope());
    packContainedDevices(payload);
    return responseMessage(requestId, OscilloscopeWorker::commandGetInfo, payload);
}

void OscilloscopeInfo::packInfoBlob(DataPacker& packer, const LibQorvan::Oscilloscope& oscilloscope) const
{
    // Passing &oscilloscope makes the worker describe this instrument, which may be a contained
    // one and not the worker's own.
    DataPacker blob(2048);
    packCapabilities(blob, oscilloscope);
    m_worker.packDeviceVerifyInfo(blob, &oscilloscope);
    packer.putBlob(blob);
}

// The scope part, one channel part per channel, then the trigger inputs and
// outputs, all of the given instrument.
void OscilloscopeInfo::packCapabilities(DataPacker& packer, const LibQorvan::Oscilloscope& oscilloscope) const
{
    // The scope part has to come first: it opens with the numbers of channels, trigger inputs and
    // trigger outputs, from which a reader knows what follows. With 4 channels, 1 input and 2
    // outputs, 4 channel parts come after it, then the results of 1 + 2 trigger calls.
    DataPacker capabilities(2048);
    packScopePart(capabilities, oscilloscope);
    for (size_t i = 0; i < oscilloscope.channels().size(); ++i)
        packChannelPart(capabilities, oscilloscope.channels()[i]);
    for (uint16_t i = 0; i < oscilloscope.triggerInputs().size(); ++i)
        m_worker.packTriggerInputInfo(i, capabilities, &oscilloscope);
    for (uint16_t i = 0; i < oscilloscope.triggerOutputs().size(); ++i)
        m_worker.packTriggerOutputInfo(i, capabilities, &oscilloscope);
    packer.putBlob(capabilities);
}

void OscilloscopeInfo::packScopePart(DataPacker& packer, const LibQorvan::Oscilloscope& oscilloscope) const
{
    const QvHandle h = oscilloscope.handle();
    DataPacker part(512);
    part.putUInt16(static_cast<uint16_t>(oscilloscope.channels().size()));
    part.putUInt16(static_cast<uint16_t>(oscilloscope.triggerInputs().size()));
    part.putUInt16(static_cast<uint16_t>(oscilloscope.triggerOutputs().size()));

    // Asked once and reused: this mask decides below whether the record length, sample frequency
    // and segment limits of a mode are asked for at all.
    const uint32_t measureModes = judgedCall(ScpGetMeasureModes, h);
    part.putUInt32(measureModes);
    const std::vector<uint8_t> resolutions =
        judgedArray<uint8_t>([h](uint8_t* buffer, uint32_t n) { return ScpGetResolutions(h, buffer, n); });
    part.putBlob(resolutions.data(), static_cast<uint32_t>(resolutions.size()));
    // One flag per resolution in the same order, so flag i belongs to byte i of the blob before
    // it.
    std::vector<bool> enhanced;
    for (const uint8_t resolution : resolutions)
        enhanced.push_back(judgedCall(ScpIsResolutionEnhancedEx, h, resolution));
    part.putBits(enhanced);

    const uint32_t clockSources = judgedCall(ScpGetClockSources, h);
    const uint32_t clockOutputs = judgedCall(ScpGetClockOutputs, h);
    part.putUInt32(clockSources);
    part.putUInt32(clockOutputs);
    part.putUInt64(recordLengthMax(oscilloscope, measureModes, OscilloscopeWorker::measureModeBlock, resolutions));
    part.putUInt64(recordLengthMax(oscilloscope, measureModes, OscilloscopeWorker::measureModeStream, resolutions));
    // Four lists in this order: block maxima, stream maxima, block minima, stream minima. Each has
    // one value per resolution, or is empty when the mode is not in measureModes.
    for (const bool minima : {false, true}) {
        part.putVector(sampleFrequencyLimits(oscilloscope, measureModes, OscilloscopeWorker::measureModeBlock,
                                             resolutions, minima));
        part.putVector(sampleFrequencyLimits(oscilloscope, measureModes, OscilloscopeWorker::measureModeStream,
                                             resolutions, minima));
    }

    part.putUInt32((measureModes & OscilloscopeWorker::measureModeBlock) != 0
                       ? judgedCall(ScpGetSegmentCountMaxEx, h, OscilloscopeWorker::measureModeBlock)
                       : 0);
    // Decided by the library's own answer and not by measureModes. Without hold-off the count is
    // not asked for and the field is 0.
    part.putUInt64(judgedCall(ScpHasTriggerHoldOffEx, h, OscilloscopeWorker::measureModeBlock)
                       ? judgedCall(ScpGetTriggerHoldOffCountMaxEx, h, OscilloscopeWorker::measureModeBlock)
                       : 0);

    // Only a figure for the client: nothing is throttled to it.
    double dataRate = 0.0;
    // Handed over by address along with the buffer, so it must start as the buffer's size. If the
    // call fails, the exception leaves before anything of this part has reached the packer.
    uint32_t length = sizeof dataRate;
    if (!ObjIO(h, propertyDataRateMax, nullptr, 0, &dataRate, &length))
        throw objIOFailure(propertyDataRateMax);
    // The lower of the library's figure and the worker's limit: 200e6 against a limit of 50e6
    // gives 50e6.
    part.putDouble(std::min(dataRate, m_worker.m_dataRateMax));

    // Serves sources and outputs alike, since both library functions take a handle, a clock bit, a
    // buffer and its length. Each use below tests the clock's bit first and packs an empty list
    // when the instrument does not offer it.
    const auto clockFrequencies = [h](auto call, uint32_t clock) {
        return judgedArray<double>([&](double* buffer, uint32_t n) { return call(h, clock, buffer, n); });
    };
    part.putVector((clockSources & OscilloscopeWorker::clockSourceWithFrequency) != 0
                       ? clockFrequencies(ScpGetClockSourceFrequenciesEx, OscilloscopeWorker::clockSourceWithFrequency)
                       : std::vector<double>());
    part.putVector((clockOutputs & OscilloscopeWorker::clockOutputWithFrequency) != 0
                       ? clockFrequencies(ScpGetClockOutputFrequenciesEx, OscilloscopeWorker::clockOutputWithFrequency)
                       : std::vector<double>());
    packer.putBlob(part);
}

void OscilloscopeInfo::packChannelPart(DataPacker& packer, const LibQorvan::OscilloscopeChannel& channel)
{
    const QvHandle h = channel.handle();
    const uint16_t ch = channel.channel();
    DataPacker part(512);
    part.putUInt64(judgedCall(ScpChGetCouplings, h, ch));
    part.putBool(judgedCall(ScpChIsDifferential, h, ch));
    for (const uint64_t coupling : capabilityCouplings)
        part.putVector(channel.ranges(coupling));

    // Without a trigger object kinds is 0, and that zero also protects the loop below: it uses the
    // trigger pointer only for a bit that is set in kinds.
    const LibQorvan::OscilloscopeChannelTrigger* trigger = channel.trigger();
    const uint64_t kinds = trigger != nullptr ? judgedCall(ScpChTrGetKindsEx, trigger->handle(), trigger->channel(),
                                                           OscilloscopeWorker::measureModeBlock) &
                                                    capabilityKindMask
                                              : 0;
    part.putUInt64(kinds);
    part.putUInt32(capabilityKindCount);
    // Every bit gets an entry, set or not, so the position gives the kind. A library mask of
    // 0x8005 is cut to 0x0005: entries 0 and 2 hold the conditions of kinds 1 and 4, the other 13
    // are 0.
    for (unsigned b = 0; b < capabilityKindCount; ++b) {
        const uint64_t kind = uint64_t{1} << b;
        part.putUInt32((kinds & kind) != 0 ? judgedCall(ScpChTrGetConditionsEx, trigger->handle(), trigger->channel(),
                                                        OscilloscopeWorker::measureModeBlock, kind)
                                           : 0);
    }

    part.putDouble(judgedCall(ScpChGetImpedance, h, ch));
    part.putVector(
        judgedArray<double>([h, ch](double* buffer, uint32_t n) { return ScpChGetBandwidths(h, ch, buffer, n); }));
    part.putUInt32(judgedCall(ScpChGetConnectorType, h, ch));
    part.putBool(judgedCall(ScpChHasConnectionTest, h, ch));
    // The thresholds are asked for only when the channel has a safe ground. Otherwise both fields
    // are 0.0, and the flag before them tells this filler from a real threshold.
    const bool safeGround = judgedCall(ScpChHasSafeGround, h, ch);
    part.putBool(safeGround);
    part.putDouble(safeGround ? judgedCall(ScpChGetSafeGroundThresholdMin, h, ch) : 0.0);
    part.putDouble(safeGround ? judgedCall(ScpChGetSafeGroundThresholdMax, h, ch) : 0.0);
    packer.putBlob(part);
}

// A failure anywhere in the block empties it; the reply still succeeds.
void OscilloscopeInfo::packContainedDevices(DataPacker& packer) const
{
    // Collected apart from the packer, so that a failure at the third instrument also discards the
    // two already written. The blob is put in either case: an empty one stands for an instrument
    // that is not combined as well as for a failure.
    DataPacker block;
    try {
        packContainedBlock(block);
    } catch (const std::exception&) {
        block = DataPacker();
    }
    packer.putBlob(block);
}

// Nothing for an instrument that is not combined. For a combined one, each
// contained instrument's oscilloscope is opened through property 80 for as
// long as its records are written.
void OscilloscopeInfo::packContainedBlock(DataPacker& block) const
{
    const QvHandle h = m_worker.scope().handle();
    if (judgedCall(DevGetProductId, h) != DeviceListWorker::combinedProductId)
        return;
    const uint32_t serialNumber = judgedCall(DevGetSerialNumber, h);
    // Neither call is judged. An instrument may leave the combination between
    // them: only the entries the second call fills are used.
    const uint32_t k = LstDevGetContainedSerialNumbers(QV_IDKIND_SERIAL, serialNumber, nullptr, 0);
    std::vector<uint32_t> contained(k, 0);
    if (k != 0) {
        // k is the room in the buffer, filled the number reported now, and the smaller one counts.
        // With k = 3, a report of 2 drops the zero entry left at the end, and a report of 4 still
        // leaves 3, all that the buffer can hold.
        const uint32_t filled = LstDevGetContainedSerialNumbers(QV_IDKIND_SERIAL, serialNumber, contained.data(), k);
        contained.resize(std::min(k, filled));
    }
    for (const uint32_t containedSerialNumber : contained) {
        const LibQorvan::Oscilloscope member(objIO(nullptr, DeviceWorker::containedOscilloscopeId,
                                                   &containedSerialNumber, sizeof containedSerialNumber));
        // The second argument selects the contained instrument; reply() leaves it out for the
        // worker's own.
        m_worker.packDeviceInfo(block, &member);
        packInfoBlob(block, member);
    }
}

// Asked of the given instrument, a contained one included.
uint64_t OscilloscopeInfo::recordLengthMax(const LibQorvan::Oscilloscope& oscilloscope, uint32_t measureModes,
                                           uint32_t measureMode, const std::vector<uint8_t>& resolutions)
{
    // One figure for all resolutions together: limits of 1000, 500 and 250 give 1000. It stays 0
    // when the mode is absent or there are no resolutions.
    uint64_t largest = 0;
    if ((measureModes & measureMode) == 0)
        return largest;
    for (const uint8_t resolution : resolutions)
        largest =
            std::max(largest, judgedCall(ScpGetRecordLengthMaxEx, oscilloscope.handle(), measureMode, resolution));
    return largest;
}

// The verified largest finite or smallest positive normal frequency per
// resolution, with every channel of the given instrument disabled.
std::vector<double> OscilloscopeInfo::sampleFrequencyLimits(const LibQorvan::Oscilloscope& oscilloscope,
                                                            uint32_t measureModes, uint32_t measureMode,
                                                            const std::vector<uint8_t>& resolutions, bool minima)
{
    std::vector<double> limits;
    if ((measureModes & measureMode) == 0)
        return limits;
    const auto n = static_cast<uint16_t>(oscilloscope.channels().size());
    // Bytes and not std::vector<bool>, whose packed bits have no data() to hand to the library.
    const std::vector<uint8_t> disabled(n, 0);
    // A limit is found by having an extreme request verified. DBL_MIN is the smallest positive
    // normal double, not the most negative one, so the request for a minimum is still a positive
    // frequency. The results follow the order of resolutions, which packScopePart's reader relies
    // on to match them.
    for (const uint8_t resolution : resolutions)
        limits.push_back(judgedCall(ScpVerifySampleFrequencyEx, oscilloscope.handle(), minima ? DBL_MIN : DBL_MAX,
                                    measureMode, resolution, disabled.data(), n));
    return limits;
}
