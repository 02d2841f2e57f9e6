#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/DataUnpacker.h"
#include "platform/Message.h"
#include "workers/AbstractClient.h"
#include "workers/MeasurementData.h"
#include "workers/OscilloscopeStream.h"

// What an oscilloscope worker does with a measurement that 0x40A has
// started: the block that the client fetches (0x40D) after the data
// information 0x40E, the stream (OscilloscopeStream), the stop (0x40B) and
// the forced trigger (0x40C), the connection test (0x417, event 0x418) and
// the triggered event 0x415. The events 0x40E, 0x415 and 0x418 go on send
// channel 0, ahead of the replies and the stream.
//
// The library events are handed over with the client to send to; with none
// (a detached worker) their messages are dropped.
class OscilloscopeMeasurement {
public:
    explicit OscilloscopeMeasurement(const LibQorvan::Oscilloscope& scope);

    // 0x40A, before the library starts: a stream of records of that length
    // at that resolution, or a measurement in another mode.
    void startStream(uint32_t recordLength, uint8_t resolution);
    void startOtherMode();
    // The library started the measurement with these channels enabled, one
    // entry per instrument channel; a stream set up by startStream runs.
    void started(std::vector<bool> channels, AbstractClient* client);

    // 0x40A, once the library's queued events are taken: the ended stream's
    // last records and 0x40F.
    void finishEnded(AbstractClient* client);
    std::unique_ptr<Message> stop(uint32_t requestId, AbstractClient* client);
    std::unique_ptr<Message> forceTrigger(uint32_t requestId);
    // 0x40D; refused when the client has no room for the reply.
    std::unique_ptr<Message> getData(uint32_t requestId, DataUnpacker& unpacker, AbstractClient* client);
    std::unique_ptr<Message> startConnectionTest(uint32_t requestId, DataUnpacker& unpacker);

    // The library events 2 to 5.
    void onDataReady(AbstractClient* client);
    void onStreamEnd(AbstractClient* client);
    void onConnectionTestCompleted(AbstractClient* client);
    void onTriggered(AbstractClient* client);
    // The stream's next pass, if one is due; true when another one is.
    bool servePendingWork(AbstractClient* client);

private:
    const LibQorvan::Oscilloscope& m_scope;
    MeasurementData m_data;
    OscilloscopeStream m_stream;
};
