/*
 * Converts one channel's settings to and from a fixed wire record. Nothing in the record names its
 * fields, so read and write must keep the same order and widths.
 */
#include "workers/ChannelSettings.h"

// On the wire the bandwidth stands between the two trigger times.
void ChannelSettings::read(DataUnpacker& blob)
{
    enabled = blob.getBool();
    coupling = blob.getInt8();
    range = blob.getDouble();
    triggerEnabled = blob.getBool();
    triggerKind = blob.getInt8();
    triggerLevels[0] = blob.getDouble();
    triggerLevels[1] = blob.getDouble();
    triggerHysteresises[0] = blob.getDouble();
    triggerHysteresises[1] = blob.getDouble();
    triggerCondition = blob.getInt8();
    triggerTimes[0] = blob.getDouble();
    bandwidth = blob.getDouble();
    triggerTimes[1] = blob.getDouble();
}

void ChannelSettings::write(DataPacker& packer) const
{
    // Five one-byte fields and eight doubles give 5 + 8 * 8 = 69 bytes; a field added or removed
    // changes wireSize too.
    DataPacker record(wireSize);
    record.putBool(enabled);
    record.putInt8(coupling);
    record.putDouble(range);
    record.putBool(triggerEnabled);
    record.putInt8(triggerKind);
    record.putDouble(triggerLevels[0]);
    record.putDouble(triggerLevels[1]);
    record.putDouble(triggerHysteresises[0]);
    record.putDouble(triggerHysteresises[1]);
    record.putInt8(triggerCondition);
    record.putDouble(triggerTimes[0]);
    record.putDouble(bandwidth);
    record.putDouble(triggerTimes[1]);
    // putBlob puts a u32 length before the record; read starts behind that length.
    packer.putBlob(record);
}
