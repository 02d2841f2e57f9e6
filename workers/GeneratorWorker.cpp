#include "workers/GeneratorWorker.h"

GeneratorWorker::GeneratorWorker(std::unique_ptr<LibQorvan::Generator> generator)
    : DeviceWorker(std::move(generator))
{
}
