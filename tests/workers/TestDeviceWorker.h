#ifndef ZOLMA_TESTS_WORKERS_TESTDEVICEWORKER_H
#define ZOLMA_TESTS_WORKERS_TESTDEVICEWORKER_H

#include <cstdint>
#include <memory>

#include "instrument/Exception.h"
#include "workers/DeviceWorker.h"

// A device worker that opens the operations its subclasses use to the tests,
// and whose own event handler raises the instrument's removal for one event
// number, as a subclass handler may.
class TestDeviceWorker : public DeviceWorker {
public:
    static constexpr uint32_t goneEvent = 13;

    explicit TestDeviceWorker(std::unique_ptr<LibQorvan::Device> device) : DeviceWorker(std::move(device)) {}

    WorkerType type() const override { return WorkerType::Oscilloscope; }

    using DeviceWorker::applyTriggerInputSettings;
    using DeviceWorker::applyTriggerOutputSettings;
    using DeviceWorker::packDeviceInfo;
    using DeviceWorker::packDeviceVerifyInfo;
    using DeviceWorker::packTriggerInputInfo;
    using DeviceWorker::packTriggerInputSettings;
    using DeviceWorker::packTriggerOutputInfo;
    using DeviceWorker::packTriggerOutputSettings;
    using DeviceWorker::unpackTriggerInputSettings;
    using DeviceWorker::unpackTriggerOutputSettings;

protected:
    void handleEvent(uint32_t event, uint32_t value) override
    {
        if (event == goneEvent)
            throw LibQorvan::ObjectGoneException();
        DeviceWorker::handleEvent(event, value);
    }
};

#endif
