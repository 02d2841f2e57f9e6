#ifndef ZOLMA_TESTS_WORKERS_WORKERFIXTURE_H
#define ZOLMA_TESTS_WORKERS_WORKERFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/OpenDevice.h"
#include "instrument/libqorvan.h"
#include "platform/DataPacker.h"
#include "platform/Message.h"
#include "simulator/SimCommand.h"
#include "tests/workers/FakeClient.h"
#include "tests/workers/LibraryProbe.h"
#include "tests/workers/RecordingLog.h"
#include "workers/AbstractWorker.h"
#include "workers/SessionRegistry.h"

// Runs each test against a freshly started simulated library, with the
// clients and workers it makes taken down in the order the server keeps:
// loops stopped first, then the workers destroyed, then the clients.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingLog::installed().clear();
        LibraryProbe::reset();
        LibInit();
    }

    void TearDown() override
    {
        for (auto& client : m_clients)
            client->stopLoop();
        stopDetachedWorkers();
        for (AbstractWorker* worker : m_workers)
            worker->destroy();
        m_workers.clear();
        m_clients.clear();
        SimCommand("clear");
        LibExit();
        LibraryProbe::reset();
    }

    FakeClient& addClient(uint32_t number)
    {
        m_clients.push_back(std::make_unique<FakeClient>(number));
        return *m_clients.back();
    }

    // The fixture destroys the worker at the end of the test.
    template <typename Worker>
    Worker& keep(Worker* worker)
    {
        m_workers.push_back(worker);
        return *worker;
    }

    // Opens a listed instrument as one device type; 24584 only opens with
    // the key of authentication method bit 2.
    template <typename Device>
    static std::unique_ptr<Device> open(uint32_t serialNumber, uint32_t deviceType)
    {
        const bool keyed = serialNumber == 24584;
        std::unique_ptr<LibQorvan::Device> device =
            openDevice(serialNumber, deviceType, keyed ? 4 : 1, keyed ? simKey() : nullptr, keyed ? 10 : 0);
        auto* typed = dynamic_cast<Device*>(device.get());
        if (typed == nullptr)
            throw std::logic_error("opened as another device type");
        device.release();
        return std::unique_ptr<Device>(typed);
    }

    static void simulate(const std::string& command) { ASSERT_EQ(0, SimCommand(command.c_str())) << command; }

    static std::unique_ptr<Message> request(uint32_t command, const DataPacker& payload = DataPacker())
    {
        return std::unique_ptr<Message>(Message::createRequest(command, payload.size(), payload.data()));
    }

    static RecordingLog& log() { return RecordingLog::installed(); }

private:
    static const uint8_t* simKey() { return reinterpret_cast<const uint8_t*>("QORVAN-SIM"); }

    std::vector<std::unique_ptr<FakeClient>> m_clients;
    std::vector<AbstractWorker*> m_workers;
};

#endif
