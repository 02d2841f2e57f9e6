#pragma once

#include <memory>

#include "instrument/Oscilloscope.h"
#include "workers/DeviceWorker.h"

// Serves one opened oscilloscope.
class OscilloscopeWorker : public DeviceWorker {
public:
    // dataRateLimit: the data-rate limit of the settings that accepted the
    // client; the largest double when there is none.
    OscilloscopeWorker(std::unique_ptr<LibQorvan::Oscilloscope> oscilloscope, double dataRateLimit);

    WorkerType type() const override { return WorkerType::Oscilloscope; }

private:
    double m_dataRateLimit;
};
