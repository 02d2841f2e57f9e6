/*
 * Converts the stored generator settings from and to their wire records, whose field orders differ
 * from each other, and maps a frequency mode number to its frequency slot.
 */
#include "workers/GeneratorSettings.h"

double* GeneratorSettings::frequencySlot(int8_t frequencyModeNumber)
{
    // As an unsigned byte -1 becomes 255, so one comparison turns away negative numbers and those
    // above 1.
    const auto number = static_cast<uint8_t>(frequencyModeNumber);
    return number < 2 ? &frequency[number] : nullptr;
}

GeneratorSettings::Samples GeneratorSettings::unpackReceived(DataUnpacker& record)
{
    burstCount = record.getUInt64();
    mode = record.getInt8();
    outputOn = record.getBool();
    signalType = record.getInt8();
    amplitude = record.getDouble();
    amplitudeAutoRanging = record.getBool();
    amplitudeRangeIndex = record.getUInt32();
    // Held until the record has been read completely.
    const double receivedFrequency = record.getDouble();
    frequencyMode = record.getInt8();
    offset = record.getDouble();
    phase = record.getDouble();
    symmetry = record.getDouble();
    dataLength = record.getUInt64();
    // u32 M and M bytes: a blob's form, read in place.
    const DataUnpacker samples = record.getBlob();
    width = record.getDouble();
    leadingEdgeTime = record.getDouble();
    trailingEdgeTime = record.getDouble();
    burstSampleCount = record.getUInt64();
    burstSegmentCount = record.getUInt64();

    // A mode number without a slot drops the received frequency silently and leaves both slots as
    // they were; GeneratorWorker::storedFrequency refuses such a mode when a start needs its
    // frequency.
    if (double* slot = frequencySlot(frequencyMode))
        *slot = receivedFrequency;
    return {samples.data(), static_cast<uint32_t>(samples.size())};
}

void GeneratorSettings::packReport(DataPacker& packer) const
{
    DataPacker record(109);
    record.putInt8(mode);
    record.putUInt64(burstCount);
    record.putUInt64(burstSampleCount);
    record.putUInt64(burstSegmentCount);
    record.putBool(outputOn);
    record.putBool(outputInvert);
    record.putInt8(signalType);
    record.putDouble(amplitude);
    record.putInt8(frequencyMode);
    // Both slots go out whichever mode is selected, unlike the single frequency of the received
    // record.
    record.putDouble(frequency[0]);
    record.putDouble(frequency[1]);
    record.putDouble(offset);
    record.putDouble(phase);
    record.putDouble(symmetry);
    record.putDouble(width);
    record.putDouble(leadingEdgeTime);
    record.putDouble(trailingEdgeTime);
    record.putUInt64(dataLength);
    packer.putBlob(record);
}
