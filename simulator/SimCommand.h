#ifndef ZOLMA_SIMULATOR_SIMCOMMAND_H
#define ZOLMA_SIMULATOR_SIMCOMMAND_H

#include <stdint.h>

// Runs one control command of the simulated library ("unplug 20001", "fail
// LstUpdate -1 2", ...) in-process: 0 when done, negative when refused (-25
// before LibInit). Leaves the last status alone.
extern "C" __attribute__((visibility("default"))) int32_t SimCommand(const char* command);

#endif
