#pragma once

#include <cstdint>

// The kind of a worker, sent as a u32 (the answer to attaching a session)
// and chosen by the command that opens the worker.
enum class WorkerType : uint32_t {
    DeviceList = 1,
    Oscilloscope = 2,
    Generator = 3,
    I2CHost = 4,
};
