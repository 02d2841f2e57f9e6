#pragma once

#include "instrument/Device.h"
#include "platform/DataPacker.h"

// Appends the generator's capabilities blob of its information reply: the
// trigger counts, the fixed properties, the limits folded over the signal
// types (bits 0-6) and native modes (bits 0-11) it reports, the amplitude
// ranges, and generic properties 73-75. Every library call is judged; a
// failed property read throws "ObjIO <id> failed".
void packGeneratorCapabilities(const LibQorvan::Device& generator, DataPacker& packer);
