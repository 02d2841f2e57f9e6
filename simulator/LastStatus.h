#ifndef ZOLMA_SIMULATOR_LASTSTATUS_H
#define ZOLMA_SIMULATOR_LASTSTATUS_H

#include <cstdint>

namespace qvsim {

// The last status belongs to the calling thread: several threads call the
// library at once and each judges its own call.
void setLastStatus(int32_t status);
int32_t lastStatus();
// "Simulated status N" for the calling thread's last status; valid until the
// same thread asks again.
const char* lastStatusText();

}  // namespace qvsim

#endif
