/*
 * Takes a measurement from its start through the library's events and passes the results to the
 * client. A start calls startStream or startOtherMode first, then started, which gives the enabled
 * channels to m_data and lets the stream go. After that a data-ready event leads to a data
 * information event in block mode and to m_stream in stream mode; the stream's end, stop and
 * pending passes are forwarded to m_stream as well. Both modes share m_data as the source of their
 * samples.
 */
#include "workers/OscilloscopeMeasurement.h"

#include "instrument/libqorvan.h"
#include "platform/DataPacker.h"
#include "workers/ChannelBytes.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeQueries.h"
#include "workers/OscilloscopeWorker.h"
#include "workers/WorkerMessages.h"

namespace {

// The send channel of the events that report a measurement's progress: they
// overtake the replies and the stream.
constexpr uint32_t progressChannel = 0;

} // namespace

// m_stream is given m_data, so m_data must stay declared before it in the class: members are
// constructed in the order of their declaration, whatever this list says, and destroyed in
// reverse.
OscilloscopeMeasurement::OscilloscopeMeasurement(const LibQorvan::Oscilloscope& scope)
    : m_scope(scope),
      m_data(scope),
      m_stream(scope, m_data)
{
}

void OscilloscopeMeasurement::startStream(uint32_t recordLength, uint8_t resolution)
{
    m_stream.start(recordLength, resolution);
}

void OscilloscopeMeasurement::startOtherMode()
{
    m_stream.startOtherMode();
}

void OscilloscopeMeasurement::started(std::vector<bool> channels, AbstractClient* client)
{
    // The channels go in before the stream is told, because the stream takes its records through
    // m_data and these depend on the channels measured.
    m_data.started(std::move(channels));
    m_stream.started(client);
}

void OscilloscopeMeasurement::finishEnded(AbstractClient* client)
{
    m_stream.finishEnded(client);
}

std::unique_ptr<Message> OscilloscopeMeasurement::stop(uint32_t requestId, AbstractClient* client)
{
    return m_stream.stop(requestId, client);
}

std::unique_ptr<Message> OscilloscopeMeasurement::forceTrigger(uint32_t requestId)
{
    judgedCall(ScpForceTrigger, m_scope.handle());
    return emptyResponse(requestId, OscilloscopeWorker::commandForceTrigger);
}

// Always a block reply, whatever the instrument's measure mode.
std::unique_ptr<Message> OscilloscopeMeasurement::getData(uint32_t requestId, DataUnpacker& unpacker,
                                                          AbstractClient* client)
{
    // Read in separate statements, because C++ does not fix the order in which function arguments
    // are evaluated and the fields must be taken in the order sent.
    const uint32_t start = unpacker.getUInt32();
    const uint32_t count = unpacker.getUInt32();
    const uint16_t channelCount = unpacker.getUInt16();
    std::vector<bool> channels;
    unpacker.getBits(channels);
    return m_data.blockReply(requestId, start, count, channelCount, channels, client);
}

// n = the bit count's low 16 bits, not compared with the instrument's
// channels.
std::unique_ptr<Message> OscilloscopeMeasurement::startConnectionTest(uint32_t requestId, DataUnpacker& unpacker)
{
    std::vector<bool> bits;
    unpacker.getBits(bits);
    const auto n = static_cast<uint16_t>(bits.size());
    // n is never above bits.size(), so the copy gives n bytes and the count passed to the library
    // matches the buffer.
    const std::vector<uint8_t> bytes = copyBitsToBytes(bits, n);
    judgedCall(ScpStartConnectionTestEx, m_scope.handle(), bytes.data(), n);
    return emptyResponse(requestId, OscilloscopeWorker::commandStartConnectionTest);
}

// Block mode: every data-ready event gives a data-information event, and the
// client fetches the data with 0x40D. Stream mode: the stream's.
void OscilloscopeMeasurement::onDataReady(AbstractClient* client)
{
    const QvHandle h = m_scope.handle();
    // In any mode other than block or stream nothing is sent. infoEvent() is an argument here, so
    // the event is made even when there is no client to receive it.
    if (judgedCall(ScpGetMeasureMode, h) == OscilloscopeWorker::measureModeBlock)
        sendIfAttached(client, m_data.infoEvent(), progressChannel);
    if (judgedCall(ScpGetMeasureMode, h) == OscilloscopeWorker::measureModeStream)
        m_stream.dataReady(client);
}

void OscilloscopeMeasurement::onStreamEnd(AbstractClient* client)
{
    m_stream.libraryEnded(client);
}

void OscilloscopeMeasurement::onConnectionTestCompleted(AbstractClient* client)
{
    const auto n = static_cast<uint16_t>(m_scope.channels().size());
    std::vector<uint8_t> bytes(n, 0);
    judgedCall(ScpGetConnectionTestData, m_scope.handle(), bytes.data(), n);
    DataPacker payload(4 + n);
    payload.putBlob(bytes.data(), n);
    sendIfAttached(client, eventMessage(OscilloscopeWorker::commandConnectionTest, payload), progressChannel);
}

// What triggered: time-out and force, each channel's trigger (0 without a
// trigger object), each trigger input; one small blob each.
void OscilloscopeMeasurement::onTriggered(AbstractClient* client)
{
    const QvHandle h = m_scope.handle();
    DataPacker payload;
    DataPacker sources;
    sources.putBool(judgedCall(ScpIsTimeOutTriggered, h));
    sources.putBool(judgedCall(ScpIsForceTriggered, h));
    payload.putBlob(sources);
    // Appends one flag as a blob of its own. With 4 channels and 1 trigger input the event holds 1
    // + 4 + 1 = 6 blobs, the first with two flags and the others with one, so a reader needs the
    // number of channels to find where the inputs begin.
    const auto flag = [&payload](bool value) {
        DataPacker record;
        record.putBool(value);
        payload.putBlob(record);
    };
    for (size_t i = 0; i < m_scope.channels().size(); ++i)
        flag(OscilloscopeQueries::channelTriggered(m_scope.channels()[i]));
    for (size_t i = 0; i < m_scope.triggerInputs().size(); ++i) {
        const LibQorvan::TriggerInput& input = m_scope.triggerInputs()[i];
        flag(judgedCall(ScpTrInIsTriggered, input.handle, input.index));
    }
    sendIfAttached(client, eventMessage(OscilloscopeWorker::commandTriggered, payload), progressChannel);
}

bool OscilloscopeMeasurement::servePendingWork(AbstractClient* client)
{
    return m_stream.serve(client);
}
