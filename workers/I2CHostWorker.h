#pragma once

#include <memory>

#include "instrument/I2CHost.h"
#include "workers/DeviceWorker.h"

// Serves one opened I2C host adapter.
class I2CHostWorker : public DeviceWorker {
public:
    explicit I2CHostWorker(std::unique_ptr<LibQorvan::I2CHost> host);

    WorkerType type() const override { return WorkerType::I2CHost; }
};
