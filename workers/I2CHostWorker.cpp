#include "workers/I2CHostWorker.h"

I2CHostWorker::I2CHostWorker(std::unique_ptr<LibQorvan::I2CHost> host)
    : DeviceWorker(std::move(host))
{
}
