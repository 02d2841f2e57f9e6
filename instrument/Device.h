#ifndef ZOLMA_INSTRUMENT_DEVICE_H
#define ZOLMA_INSTRUMENT_DEVICE_H

#include <cstdint>

#include "instrument/Object.h"
#include "instrument/TriggerList.h"

namespace LibQorvan {

// An opened instrument with the trigger inputs and outputs it reports.
class Device : public Object {
public:
    explicit Device(uint32_t handle);

    const TriggerInputs& triggerInputs() const noexcept { return triggerInputs_; }
    const TriggerOutputs& triggerOutputs() const noexcept { return triggerOutputs_; }

private:
    TriggerInputs triggerInputs_;
    TriggerOutputs triggerOutputs_;
};

} // namespace LibQorvan

#endif
