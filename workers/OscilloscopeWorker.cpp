#include "workers/OscilloscopeWorker.h"

OscilloscopeWorker::OscilloscopeWorker(std::unique_ptr<LibQorvan::Oscilloscope> oscilloscope, double dataRateLimit)
    : DeviceWorker(std::move(oscilloscope)),
      m_dataRateLimit(dataRateLimit)
{
}
