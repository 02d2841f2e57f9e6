#pragma once

#include <memory>

#include "instrument/Generator.h"
#include "workers/DeviceWorker.h"

// Serves one opened signal generator.
class GeneratorWorker : public DeviceWorker {
public:
    explicit GeneratorWorker(std::unique_ptr<LibQorvan::Generator> generator);

    WorkerType type() const override { return WorkerType::Generator; }
};
