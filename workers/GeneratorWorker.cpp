/*
 * Serves the generator commands 0x500 to 0x524 on top of DeviceWorker. A request passes from
 * handleRequest through serve to one handler, which reads its fields, calls the library with the
 * device's handle and answers under the request's id. Verifiers return the library's value and
 * store nothing; setters of a single value store it in m_settings and then hand it to the
 * instrument. Start receives a whole settings blob, applies it in a fixed order and starts the
 * generator, while 0x524 stores settings without applying them. Setters that can move the
 * amplitude range end in checkAmplitudeRange, which tells the client about a new range.
 */
#include "workers/GeneratorWorker.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "instrument/libqorvan.h"
#include "workers/AmplitudeRanges.h"
#include "workers/GeneratorCapabilities.h"
#include "workers/LibraryCalls.h"
#include "workers/WorkerMessages.h"

namespace {

// The numbers have gaps: 0x515, 0x516, 0x51A to 0x51F and 0x522 lie inside the range but have no
// handler here.
enum Command : uint32_t {
    commandGetInfo = 0x500,
    commandVerifyAmplitude = 0x501,
    commandVerifyFrequency = 0x502,
    commandVerifyOffset = 0x503,
    commandVerifyPhase = 0x504,
    commandVerifySymmetry = 0x505,
    commandVerifyDataLength = 0x506,
    commandStart = 0x507,
    commandStop = 0x508,
    commandSetOutputOn = 0x509,
    commandSetSignalType = 0x50A,
    commandSetAmplitude = 0x50B,
    commandSetFrequency = 0x50C,
    commandSetOffset = 0x50D,
    commandSetPhase = 0x50E,
    commandSetSymmetry = 0x50F,
    commandSetData = 0x510,
    commandSetOutputInvert = 0x511,
    commandSetWidth = 0x512,
    commandVerifyWidth = 0x513,
    commandVerifyBurstSegmentCount = 0x514,
    commandSetLeadingEdgeTime = 0x517,
    commandSetTrailingEdgeTime = 0x518,
    commandVerifyLeadingEdgeTime = 0x519,
    commandVerifyTrailingEdgeTime = 0x520,
    commandGetStatus = 0x521,
    commandGetSettings = 0x523,
    commandSetSettings = 0x524,
};

constexpr uint32_t firstCommand = commandGetInfo;
// Must name the highest number served: handleRequest passes a command above it straight to
// DeviceWorker, so serve would never see it.
constexpr uint32_t lastCommand = commandSetSettings;

// The raw data-type flag the library is always handed sample data with
// (unsigned 16-bit), and the flags argument beside it.
constexpr uint32_t sampleRawType = 32;
constexpr uint32_t sampleFlags = 0;

// The range index that asks the amplitude verifier to range automatically.
constexpr uint32_t autoRangeIndex = 0xFFFFFFFF;

// Signal type and mode masks that decide which settings apply.
constexpr uint32_t signalTypesWithAmplitude = 0x77;
// The masks cover bits 0 to 6 for offset, 0 to 2 for symmetry and 6 for pulse. Signal type number
// 3 gives 0x08, which is in 0x7F but not in 0x77: that type gets an offset but neither amplitude
// nor frequency.
constexpr uint32_t signalTypesWithOffset = 0x7F;
constexpr uint32_t signalTypesWithSymmetry = 0x07;
constexpr uint32_t signalTypePulse = 0x40;
constexpr uint64_t modeBurstCount = 0x2;
// Mode numbers 8 and 9 fall in 0x300 and take a sample count; 10 and 11 fall in 0xC00 and take a
// segment count.
constexpr uint64_t modesBurstSampleCount = 0x300;
constexpr uint64_t modesBurstSegmentCount = 0xC00;

std::out_of_range indexOutOfRange()
{
    return std::out_of_range("Index out of range");
}


} // namespace

GeneratorWorker::GeneratorWorker(std::unique_ptr<LibQorvan::Generator> generator)
    : DeviceWorker(std::move(generator))
{
}

std::unique_ptr<Message> GeneratorWorker::handleRequest(const Message& request)
{
    // The range test below needs one comparison: 0x301 minus 0x500 wraps to 0xFFFFFE01, far above
    // the span of 0x24, so object I/O goes to the base class.
    const uint32_t command = request.command();
    // Unsigned: commands below the first wrap past the last.
    if (command - firstCommand > lastCommand - firstCommand)
        return DeviceWorker::handleRequest(request);
    if (Response response = serve(command, request.id(), request))
        return response;
    // The numbers in between without a handler.
    return DeviceWorker::handleRequest(request);
}

// Null for a command in the generator's range that it does not serve.
GeneratorWorker::Response GeneratorWorker::serve(uint32_t command, uint32_t id, const Message& request)
{
    // One unpacker runs over the whole payload, and a handler's reads advance it, so the order of
    // the reads in a handler is the wire format.
    DataUnpacker unpacker(request.payload(), request.payloadSize());
    switch (command) {
    case commandGetInfo:
        return getInfo(id);
    case commandVerifyAmplitude:
        return verifyAmplitude(id, unpacker);
    case commandVerifyFrequency:
        return verifyFrequency(id, unpacker);
    case commandVerifyOffset:
        return verifyOffset(id, unpacker);
    case commandVerifyPhase:
        return verifyPhase(id, unpacker);
    case commandVerifySymmetry:
        return verifySymmetry(id, unpacker);
    case commandVerifyDataLength:
        return verifyDataLength(id, unpacker);
    case commandStart:
        return start(id, unpacker);
    case commandStop:
        return stop(id);
    case commandSetOutputOn:
        return setOutputOn(id, unpacker);
    case commandSetSignalType:
        return setSignalType(id, unpacker);
    case commandSetAmplitude:
        // setDouble gets the stored field and the matching library setter together; the two must
        // belong to the same setting, as the command number is used only for the reply.
        return setDouble(id, command, unpacker, m_settings.amplitude, GenSetAmplitude);
    case commandSetFrequency:
        return setFrequency(id, unpacker);
    case commandSetOffset:
        return setDouble(id, command, unpacker, m_settings.offset, GenSetOffset);
    case commandSetPhase:
        return setDouble(id, command, unpacker, m_settings.phase, GenSetPhase);
    case commandSetSymmetry:
        return setDouble(id, command, unpacker, m_settings.symmetry, GenSetSymmetry);
    case commandSetData:
        // Takes the raw payload because it is nothing but samples, with no count or length in
        // front.
        return setData(id, request.payload(), request.payloadSize());
    case commandSetOutputInvert:
        return setOutputInvert(id, unpacker);
    case commandSetWidth:
        return setDouble(id, command, unpacker, m_settings.width, GenSetWidth);
    case commandVerifyWidth:
        return verifyWidth(id, unpacker);
    case commandVerifyBurstSegmentCount:
        return verifyBurstSegmentCount(id, unpacker);
    case commandSetLeadingEdgeTime:
        return setDouble(id, command, unpacker, m_settings.leadingEdgeTime, GenSetLeadingEdgeTime);
    case commandSetTrailingEdgeTime:
        return setDouble(id, command, unpacker, m_settings.trailingEdgeTime, GenSetTrailingEdgeTime);
    case commandVerifyLeadingEdgeTime:
        return verifyEdgeTime(id, command, unpacker, GenVerifyLeadingEdgeTimeEx);
    case commandVerifyTrailingEdgeTime:
        return verifyEdgeTime(id, command, unpacker, GenVerifyTrailingEdgeTimeEx);
    case commandGetStatus:
        return getStatus(id);
    case commandGetSettings:
        return getSettings(id);
    case commandSetSettings:
        return setSettings(id, unpacker);
    default:
        return nullptr;
    }
}

void GeneratorWorker::handleEvent(uint32_t event, uint32_t value)
{
    if (event == libraryEventControllable)
        onControllableChanged();
    else
        DeviceWorker::handleEvent(event, value);
}

void GeneratorWorker::onControllableChanged()
{
    // The event's own value is not used. The state is asked for afresh, so the client hears what
    // holds when the event is served, even if several changes were queued.
    const uint32_t h = handle();
    DataPacker payload;
    payload.putBool(judged([h] { return GenIsControllable(h); }));
    sendToClient(eventMessage(eventControllableChanged, payload), 1);
}

GeneratorWorker::Response GeneratorWorker::getInfo(uint32_t id)
{
    DataPacker reply(1024);
    // The reply has no separate counts for the trigger records: the client finds them at the head
    // of the capabilities blob. Both places narrow the same list sizes to 16 bits, so the counts
    // there match the records the loops below append.
    packDeviceInfo(reply);
    packGeneratorCapabilities(device(), reply);
    const auto inputs = static_cast<uint16_t>(device().triggerInputs().size());
    const auto outputs = static_cast<uint16_t>(device().triggerOutputs().size());
    for (uint16_t i = 0; i < inputs; ++i)
        packTriggerInputInfo(i, reply);
    for (uint16_t i = 0; i < outputs; ++i)
        packTriggerOutputInfo(i, reply);
    packDeviceVerifyInfo(reply);
    return responseMessage(id, commandGetInfo, reply);
}

// Every verifier reads all its fields before it asks the library.

GeneratorWorker::Response GeneratorWorker::verifyAmplitude(uint32_t id, DataUnpacker& unpacker)
{
    const double amplitude = unpacker.getDouble();
    const uint32_t signalType = unpacker.getBitMask32();
    // Automatic ranging wins over the index, which is then replaced by 0xFFFFFFFF. The index is
    // still read from the payload, because the offset follows it.
    const bool autoRanging = unpacker.getBool();
    const uint32_t rangeIndex = unpacker.getUInt32();
    const double offset = unpacker.getDouble();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyAmplitude, judged([&] {
                             return GenVerifyAmplitudeEx(h, amplitude, signalType,
                                                         autoRanging ? autoRangeIndex : rangeIndex, offset);
                         }));
}

GeneratorWorker::Response GeneratorWorker::verifyFrequency(uint32_t id, DataUnpacker& unpacker)
{
    const double frequency = unpacker.getDouble();
    const uint32_t frequencyMode = unpacker.getBitMask32();
    const uint32_t signalType = unpacker.getBitMask32();
    const uint64_t dataLength = unpacker.getUInt64();
    double width = unpacker.getDouble();
    // A pulse's width never exceeds its period.
    if (signalType & signalTypePulse) {
        // The negated test also catches a NaN frequency, and it keeps 0 out of the division. At
        // 1000 Hz a width of 0.002 s is cut to 0.001 s plus 1e-12; that small slack lets a width
        // equal to the period through despite rounding.
        if (!(frequency > 0.0) || width < 0.0)
            width = 0.0;
        else
            width = std::min(width, 1.0 / frequency + 1e-12);
    }
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyFrequency, judged([&] {
                             return GenVerifyFrequencyEx2(h, frequency, frequencyMode, signalType, dataLength, width);
                         }));
}

GeneratorWorker::Response GeneratorWorker::verifyOffset(uint32_t id, DataUnpacker& unpacker)
{
    const double offset = unpacker.getDouble();
    const uint32_t signalType = unpacker.getBitMask32();
    const double amplitude = unpacker.getDouble();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyOffset,
                         judged([&] { return GenVerifyOffsetEx(h, offset, signalType, amplitude); }));
}

GeneratorWorker::Response GeneratorWorker::verifyPhase(uint32_t id, DataUnpacker& unpacker)
{
    const double phase = unpacker.getDouble();
    const uint32_t signalType = unpacker.getBitMask32();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyPhase, judged([&] { return GenVerifyPhaseEx(h, phase, signalType); }));
}

GeneratorWorker::Response GeneratorWorker::verifySymmetry(uint32_t id, DataUnpacker& unpacker)
{
    const double symmetry = unpacker.getDouble();
    const uint32_t signalType = unpacker.getBitMask32();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifySymmetry,
                         judged([&] { return GenVerifySymmetryEx(h, symmetry, signalType); }));
}

GeneratorWorker::Response GeneratorWorker::verifyDataLength(uint32_t id, DataUnpacker& unpacker)
{
    const uint64_t dataLength = unpacker.getUInt64();
    const uint32_t signalType = unpacker.getBitMask32();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyDataLength,
                         judged([&] { return GenVerifyDataLengthEx(h, dataLength, signalType); }));
}

GeneratorWorker::Response GeneratorWorker::verifyWidth(uint32_t id, DataUnpacker& unpacker)
{
    const double width = unpacker.getDouble();
    const uint32_t signalType = unpacker.getBitMask32();
    const double frequency = unpacker.getDouble();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyWidth,
                         judged([&] { return GenVerifyWidthEx(h, width, signalType, frequency); }));
}

GeneratorWorker::Response GeneratorWorker::verifyBurstSegmentCount(uint32_t id, DataUnpacker& unpacker)
{
    const uint64_t count = unpacker.getUInt64();
    const uint64_t mode = unpacker.getBitMask64();
    const uint32_t frequencyMode = unpacker.getBitMask32();
    const uint32_t signalType = unpacker.getBitMask32();
    const double frequency = unpacker.getDouble();
    const uint64_t dataLength = unpacker.getUInt64();
    const uint32_t h = handle();
    return valueResponse(id, commandVerifyBurstSegmentCount, judged([&] {
                             return GenVerifyBurstSegmentCountEx(h, count, mode, frequencyMode, signalType, frequency,
                                                                 dataLength);
                         }));
}

GeneratorWorker::Response GeneratorWorker::verifyEdgeTime(uint32_t id, uint32_t command, DataUnpacker& unpacker,
                                                          VerifyEdgeTime call)
{
    const double time = unpacker.getDouble();
    const uint32_t signalType = unpacker.getBitMask32();
    // Four further values follow the signal type. They are handed on in the order read, and what
    // each means is set by the library function passed as call.
    double p[4];
    for (double& value : p)
        value = unpacker.getDouble();
    const uint32_t h = handle();
    return valueResponse(id, command, judged([&] { return call(h, time, signalType, p[0], p[1], p[2], p[3]); }));
}

GeneratorWorker::Response GeneratorWorker::setOutputOn(uint32_t id, DataUnpacker& unpacker)
{
    // Stored before the library is called, so the new value stays stored whatever becomes of the
    // call.
    m_settings.outputOn = unpacker.getBool();
    const uint32_t h = handle();
    judged([&] { GenSetOutputOn(h, m_settings.outputOn); });
    checkAmplitudeRange();
    return emptyResponse(id, commandSetOutputOn);
}

GeneratorWorker::Response GeneratorWorker::setSignalType(uint32_t id, DataUnpacker& unpacker)
{
    m_settings.signalType = unpacker.getInt8();
    const uint32_t h = handle();
    // The setting is kept as a bit number and turned into a mask only here: number 2 is sent as 4,
    // and a negative number as 0.
    judged([&] { GenSetSignalType(h, DataUnpacker::bitMask32(m_settings.signalType)); });
    checkAmplitudeRange();
    return emptyResponse(id, commandSetSignalType);
}

// The mode is stored before the frequency is read, so a payload cut short
// after it leaves the new mode stored.
GeneratorWorker::Response GeneratorWorker::setFrequency(uint32_t id, DataUnpacker& unpacker)
{
    m_settings.frequencyMode = unpacker.getInt8();
    const double frequency = unpacker.getDouble();
    double* slot = m_settings.frequencySlot(m_settings.frequencyMode);
    // A mode number without a slot has no frequency to set: refused before
    // the instrument is touched.
    if (slot == nullptr)
        throw indexOutOfRange();
    *slot = frequency;
    const uint32_t h = handle();
    // The mode goes to the instrument ahead of the frequency, so that the frequency is set under
    // the mode whose slot holds it.
    judged([&] { GenSetFrequencyMode(h, DataUnpacker::bitMask32(m_settings.frequencyMode)); });
    judged([&] { GenSetFrequency(h, *slot); });
    checkAmplitudeRange();
    return emptyResponse(id, commandSetFrequency);
}

// No range check: inverting the output leaves the range as it is.
GeneratorWorker::Response GeneratorWorker::setOutputInvert(uint32_t id, DataUnpacker& unpacker)
{
    m_settings.outputInvert = unpacker.getBool();
    const uint32_t h = handle();
    judged([&] { GenSetOutputInvert(h, m_settings.outputInvert); });
    return emptyResponse(id, commandSetOutputInvert);
}

GeneratorWorker::Response GeneratorWorker::setDouble(uint32_t id, uint32_t command, DataUnpacker& unpacker,
                                                     double& field, SetDouble call)
{
    // field refers into m_settings. A payload too short for a double throws before the assignment
    // and leaves the old value; after a successful read the new value is kept even if the library
    // call fails.
    field = unpacker.getDouble();
    const uint32_t h = handle();
    judged([&] { call(h, field); });
    checkAmplitudeRange();
    return emptyResponse(id, command);
}

// Read in place; a partial sample at the end is ignored. The stored data
// length stays as it was.
GeneratorWorker::Response GeneratorWorker::setData(uint32_t id, const uint8_t* payload, uint32_t size)
{
    const uint32_t h = handle();
    const uint64_t sampleSize = rawDataTypeSize(judged([h] { return GenGetDataRawType(h); }));
    // Whole samples only: with 2-byte samples, 1001 bytes give a count of 500.
    const uint64_t count = size / sampleSize;
    judged([&] { GenSetDataRawEx(h, payload, count, sampleRawType, sampleFlags); });
    checkAmplitudeRange();
    return emptyResponse(id, commandSetData);
}

GeneratorWorker::Response GeneratorWorker::getStatus(uint32_t id)
{
    const uint32_t h = handle();
    return valueResponse(id, commandGetStatus, judged([h] { return GenGetStatus(h); }));
}

GeneratorWorker::Response GeneratorWorker::start(uint32_t id, DataUnpacker& unpacker)
{
    // Each part is read and applied before the next is read. A payload cut short in the trigger
    // settings therefore fails the request with the generator settings already on the instrument,
    // but without starting it, since GenStart comes last.
    unpackSettings(unpacker);
    applySettings();
    // The output settings are read only once the inputs have been applied.
    unpackTriggerInputSettings(unpacker);
    applyTriggerInputSettings();
    unpackTriggerOutputSettings(unpacker);
    applyTriggerOutputSettings();
    const uint32_t h = handle();
    judged([h] { GenStart(h); });
    return emptyResponse(id, commandStart);
}

// Sample data in the blob still reach the instrument at once; nothing else
// does.
GeneratorWorker::Response GeneratorWorker::setSettings(uint32_t id, DataUnpacker& unpacker)
{
    // What is stored here serves later 0x523 reports and the single setters; it does not prepare a
    // start, because 0x507 brings its own blob and overwrites these values.
    unpackSettings(unpacker);
    unpackTriggerInputSettings(unpacker);
    unpackTriggerOutputSettings(unpacker);
    return emptyResponse(id, commandSetSettings);
}

GeneratorWorker::Response GeneratorWorker::getSettings(uint32_t id)
{
    const uint32_t h = handle();
    DataPacker reply(160);
    // The settings come from the worker's store, whereas the three state flags that follow are
    // asked of the instrument now.
    m_settings.packReport(reply);

    DataPacker state;
    state.putBool(judged([h] { return GenIsRunning(h); }));
    const uint64_t mode = judged([h] { return GenGetMode(h); });
    // The mode is the instrument's, not the stored one. The && keeps GenIsBurstActive from being
    // called outside burst count mode, where the flag is simply false.
    state.putBool((mode & modeBurstCount) != 0 && judged([h] { return GenIsBurstActive(h); }));
    state.putBool(judged([h] { return GenIsControllable(h); }));
    reply.putBlob(state);

    packTriggerInputSettings(reply);
    packTriggerOutputSettings(reply);
    return responseMessage(id, commandGetSettings, reply);
}

GeneratorWorker::Response GeneratorWorker::stop(uint32_t id)
{
    const uint32_t h = handle();
    judged([h] { GenStop(h); });
    return emptyResponse(id, commandStop);
}

// Shared by 0x507 and 0x524. The blob carries no output invert and only one frequency, so the
// stored invert and the other mode's frequency live on through the copy that the record is read
// into.
void GeneratorWorker::unpackSettings(DataUnpacker& unpacker)
{
    // The request moves past the whole blob, whatever its record uses: the
    // trigger settings follow it.
    DataUnpacker record = unpacker.getBlob();
    // Read into a copy: a record cut short keeps the fields read before the
    // cut, while a record refused as a whole leaves the stored one.
    GeneratorSettings received = m_settings;
    GeneratorSettings::Samples samples;
    try {
        samples = received.unpackReceived(record);
    } catch (...) {
        m_settings = received;
        throw;
    }
    // The library reads data length samples from the blob's bytes: a count
    // beyond them is refused before anything is stored or handed over.
    if (samples.size != 0 && received.dataLength > samples.size / rawDataTypeSize(sampleRawType))
        throw std::out_of_range("DataUnpacker: Out of range");
    // Reached only with a count that fits: 100 bytes hold 50 samples of 16 bits, so 50 passes and
    // 51 was refused. The test divides the byte size instead of multiplying the count, which a
    // huge count could make wrap.
    m_settings = received;
    // A blob without samples is normal and leaves the instrument's data alone. Its data length is
    // stored unchecked, as no bytes are read for it.
    if (samples.size == 0)
        return;
    const uint32_t h = handle();
    // The pointer leads into the request's payload, so this has to happen while the request is
    // being served. The count is the stored data length, so bytes beyond it are not used.
    judged([&] { GenSetDataRawEx(h, samples.data, m_settings.dataLength, sampleRawType, sampleFlags); });
}

double GeneratorWorker::storedFrequency()
{
    // Null for a stored mode number other than 0 or 1, which unpackReceived accepts without
    // complaint; the refusal happens here.
    const double* slot = m_settings.frequencySlot(m_settings.frequencyMode);
    if (slot == nullptr)
        throw indexOutOfRange();
    return *slot;
}

void GeneratorWorker::applySettings()
{
    // Sets the stored settings that suit the signal type and mode, for start only. Output on and
    // output invert are not part of the walk; 0x509 and 0x511 set them. The calls run in sequence
    // without undoing, so a failure midway leaves the earlier ones in effect.
    const GeneratorSettings& s = m_settings;
    const uint64_t mode = DataUnpacker::bitMask64(s.mode);
    const uint32_t signalType = DataUnpacker::bitMask32(s.signalType);
    const uint32_t frequencyMode = DataUnpacker::bitMask32(s.frequencyMode);
    const bool withAmplitude = (signalType & signalTypesWithAmplitude) != 0;
    // A frequency that cannot be applied refuses the start before anything
    // is set.
    const double frequency = withAmplitude ? storedFrequency() : 0.0;
    const uint32_t h = handle();

    // Comes first because the setters below take no signal type argument: they act on the type
    // selected here.
    judged([&] { GenSetSignalType(h, signalType); });
    if (withAmplitude) {
        judged([&] { GenSetAmplitudeAutoRanging(h, s.amplitudeAutoRanging); });
        // The stored index is meaningful only against the library's list, so the list is fetched
        // and the index checked. With three ranges, index 3 is refused; by then the signal type
        // and the auto ranging flag have already been set.
        if (!s.amplitudeAutoRanging) {
            const std::vector<double> ranges = amplitudeRanges(h);
            if (s.amplitudeRangeIndex >= ranges.size())
                throw indexOutOfRange();
            judged([&] { GenSetAmplitudeRange(h, ranges[s.amplitudeRangeIndex]); });
        }
        // Follows the ranging calls, so that the amplitude is set with the chosen range in place.
        judged([&] { GenSetAmplitude(h, s.amplitude); });
        judged([&] { GenSetFrequencyMode(h, frequencyMode); });
        judged([&] { GenSetFrequency(h, frequency); });
    }
    if (signalType & signalTypesWithOffset)
        judged([&] { GenSetOffset(h, s.offset); });
    // Phase is decided by asking the library about this signal type, where the neighbouring
    // settings go by fixed masks.
    if (judged([&] { return GenHasPhaseEx(h, signalType); }))
        judged([&] { GenSetPhase(h, s.phase); });
    if (signalType & signalTypesWithSymmetry)
        judged([&] { GenSetSymmetry(h, s.symmetry); });
    if (signalType & signalTypePulse) {
        judged([&] { GenSetWidth(h, s.width); });
        judged([&] { GenSetLeadingEdgeTime(h, s.leadingEdgeTime); });
        judged([&] { GenSetTrailingEdgeTime(h, s.trailingEdgeTime); });
    }
    // Selected before the burst limits, which belong to particular modes: number 1 gives 0x2 and
    // takes the burst count, number 8 gives 0x100 and takes the sample count. A mode outside the
    // three masks sets none of them.
    judged([&] { GenSetMode(h, mode); });
    if (mode & modeBurstCount)
        judged([&] { GenSetBurstCount(h, s.burstCount); });
    if (mode & modesBurstSampleCount)
        judged([&] { GenSetBurstSampleCount(h, s.burstSampleCount); });
    if (mode & modesBurstSegmentCount)
        judged([&] { GenSetBurstSegmentCount(h, s.burstSegmentCount); });
}

void GeneratorWorker::checkAmplitudeRange()
{
    // Called after a setter has reached the instrument, since such a change may move the range.
    // With a list of 0.2, 2 and 20, a move from 2 to 20 stores index 2 and sends it to the client,
    // before the handler returns its reply. Start does not call this, so a range it changed is
    // noticed by the next setter that does.
    const uint32_t h = handle();
    const double range = judged([h] { return GenGetAmplitudeRange(h); });
    // An unchanged range ends the check here, which spares fetching the list after each setter.
    if (range == m_cachedAmplitudeRange)
        return;
    const std::vector<double> ranges = amplitudeRanges(h);
    // Matches by exact equality, so a range that is not literally in the list sends no event and
    // leaves the stored index alone.
    const auto found = std::find(ranges.begin(), ranges.end(), range);
    if (found != ranges.end()) {
        m_settings.amplitudeRangeIndex = static_cast<uint32_t>(found - ranges.begin());
        DataPacker payload;
        payload.putUInt32(m_settings.amplitudeRangeIndex);
        sendToClient(eventMessage(eventAmplitudeRangeChanged, payload), 1);
    }
    // Also a range outside the list: the next check compares with it.
    m_cachedAmplitudeRange = range;
}
