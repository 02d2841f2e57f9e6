/*
 * Converts the scope-wide settings between the struct and their packed wire record; reading and
 * writing name the fields in the same order, so a change to one side needs the same change in the
 * other and in wireSize.
 */
#include "workers/OscilloscopeSettings.h"

// The wire order differs from the declaration order: the two clock
// frequencies come last.
void OscilloscopeSettings::read(DataUnpacker& blob)
{
    // Values are stored as received, without range checks; the bit numbers become masks only when
    // a start applies them.
    measureMode = blob.getInt8();
    clockSource = blob.getInt8();
    clockOutput = blob.getInt8();
    resolution = blob.getUInt8();
    sampleFrequency = blob.getDouble();
    recordLength = blob.getUInt64();
    segmentCount = blob.getUInt32();
    preSampleRatio = blob.getDouble();
    triggerHoldOffCount = blob.getUInt64();
    triggerTimeOut = blob.getDouble();
    triggerDelay = blob.getDouble();
    clockSourceFrequency = blob.getDouble();
    clockOutputFrequency = blob.getDouble();
}

void OscilloscopeSettings::write(DataPacker& packer) const
{
    // Four single bytes, one u32 and eight 8-byte fields: 4 + 4 + 64 = 72.
    DataPacker record(wireSize);
    record.putInt8(measureMode);
    record.putInt8(clockSource);
    record.putInt8(clockOutput);
    record.putUInt8(resolution);
    record.putDouble(sampleFrequency);
    record.putUInt64(recordLength);
    record.putUInt32(segmentCount);
    record.putDouble(preSampleRatio);
    record.putUInt64(triggerHoldOffCount);
    record.putDouble(triggerTimeOut);
    record.putDouble(triggerDelay);
    record.putDouble(clockSourceFrequency);
    record.putDouble(clockOutputFrequency);
    packer.putBlob(record);
}
