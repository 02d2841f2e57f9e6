#include "workers/TriggerSettingElement.h"

TriggerSettingElement TriggerSettingElement::read(DataUnpacker& unpacker)
{
    // The outer reader moves past the whole blob; the fields are read from
    // the blob alone, so a blob of fewer than 2 bytes fails.
    DataUnpacker blob = unpacker.getBlob();
    const bool enabled = blob.getUInt8() != 0;
    const int8_t bitNumber = blob.getInt8();
    return {enabled, bitNumber};
}

void TriggerSettingElement::write(DataPacker& packer) const
{
    packer.putUInt32(2);
    packer.putBool(enabled);
    packer.putInt8(bitNumber);
}
