/*
 * Builds one {handle, index} item for each trigger of a device. The caller supplies the count, and
 * the two aliases fit the list to inputs and outputs.
 */
#ifndef ZOLMA_INSTRUMENT_TRIGGERLIST_H
#define ZOLMA_INSTRUMENT_TRIGGERLIST_H

#include <cstdint>
#include <memory>

#include "instrument/ItemList.h"
#include "instrument/TriggerInput.h"
#include "instrument/TriggerOutput.h"

namespace LibQorvan {

// The trigger inputs or outputs of a device: items {handle, 0} to {handle, count - 1}.
template <typename Item>
class TriggerList : public ItemList<Item> {
public:
    // The base is built before handle_, so the lambda captures the parameter and not the still
    // unset member.
    TriggerList(uint32_t handle, uint16_t count)
        : ItemList<Item>(count,
                         [handle](std::size_t i) {
                             return std::make_unique<Item>(Item{handle, static_cast<uint16_t>(i)});
                         }),
          handle_(handle)
    {
    }

    uint32_t handle() const noexcept { return handle_; }

private:
    uint32_t handle_;
};

using TriggerInputs = TriggerList<TriggerInput>;
using TriggerOutputs = TriggerList<TriggerOutput>;

} // namespace LibQorvan

#endif
