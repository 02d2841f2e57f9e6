#include "workers/OscilloscopeStream.h"

#include <algorithm>
#include <exception>

#include "instrument/Exception.h"
#include "instrument/LibraryStatus.h"
#include "instrument/libqorvan.h"
#include "platform/DataType.h"
#include "workers/LibraryCalls.h"
#include "workers/OscilloscopeWorker.h"
#include "workers/WorkerMessages.h"

namespace {

// The data information overtakes the records already queued.
constexpr uint32_t progressChannel = 0;
constexpr uint32_t streamChannel = 2;

// The raw sample bytes a stream may keep queued per enabled channel.
constexpr uint64_t streamQueueBytes = 0x4000000;

} // namespace

OscilloscopeStream::OscilloscopeStream(const LibQorvan::Oscilloscope& scope, const MeasurementData& data)
    : m_scope(scope),
      m_data(data)
{
}

// Passes until the ended stream has sent its 0x40F; a pass takes at most
// recordsPerPass of the few records the library holds.
void OscilloscopeStream::finishEnded(AbstractClient* client)
{
    while (ending() && serve(client)) {
    }
}

// About 0x4000000 bytes of raw samples per channel may wait: u8 samples below
// 9 bits of resolution, else u16. A record length of 0 counts as 1, so that
// the limit has a value.
void OscilloscopeStream::start(uint32_t recordLength, uint8_t resolution)
{
    const uint64_t sampleSize = dataTypeSize(resolution < 9 ? DataTypeUInt8 : DataTypeUInt16);
    m_queueLimit = static_cast<uint32_t>(streamQueueBytes / (std::max<uint64_t>(recordLength, 1) * sampleSize));
    if (!streaming())
        m_state = State::Starting;
}

void OscilloscopeStream::started(AbstractClient* client)
{
    if (streaming()) {
        ++m_endsOwed;
        finish(client);
        m_state = State::Started;
    } else if (m_state == State::Starting) {
        m_state = State::Started;
    }
}

void OscilloscopeStream::startOtherMode()
{
    m_queueLimit = 0;
    m_state = State::NotStreaming;
}

// A stream that has ended has its pass due already, for the records still
// ready at its end, or has had its 0x40F.
void OscilloscopeStream::dataReady(AbstractClient* client)
{
    if (m_state == State::Started || m_state == State::EndingUnannounced)
        sendIfAttached(client, m_data.infoEvent(), progressChannel);
    if (m_state == State::Started || m_state == State::Streaming)
        m_state = State::RecordsReady;
    else if (m_state == State::EndingUnannounced)
        m_state = State::Ending;
}

void OscilloscopeStream::libraryEnded(AbstractClient* client)
{
    if (m_endsOwed > 0) {
        --m_endsOwed;
        return;
    }
    if (!streaming())
        return;
    const bool ready = judgedCall(ScpIsDataReady, m_scope.handle());
    end(State::Ending);
    if (!ready)
        finish(client);
}

bool OscilloscopeStream::serve(AbstractClient* client)
{
    if (!passDue() || judgedCall(ScpGetMeasureMode, m_scope.handle()) != OscilloscopeWorker::measureModeStream)
        return false;
    try {
        return pass(client);
    } catch (const std::exception&) {
        passFailed(client);
        throw;
    }
}

std::unique_ptr<Message> OscilloscopeStream::stop(uint32_t requestId, AbstractClient* client)
{
    const QvHandle h = m_scope.handle();
    std::unique_ptr<Message> reply;
    try {
        stopLibrary();
        end(State::Ending);
        reply = emptyResponse(requestId, OscilloscopeWorker::commandStop);
    } catch (const LibQorvan::Exception& error) {
        reply = stoppedByServer()
                    ? emptyResponse(requestId, OscilloscopeWorker::commandStop)
                    : statusResponse(requestId, OscilloscopeWorker::commandStop, statusToErrorCode(error.status()));
    }
    if (judgedCall(ScpGetMeasureMode, h) == OscilloscopeWorker::measureModeStream && client != nullptr)
        client->clearQueue(streamChannel);
    return reply;
}

bool OscilloscopeStream::passDue() const
{
    return m_state == State::RecordsReady || ending();
}

bool OscilloscopeStream::streaming() const
{
    return m_state == State::Started || m_state == State::Streaming || m_state == State::RecordsReady;
}

bool OscilloscopeStream::ending() const
{
    return m_state == State::EndingUnannounced || m_state == State::Ending || m_state == State::StoppingByServer;
}

bool OscilloscopeStream::stoppedByServer() const
{
    return m_state == State::StoppingByServer || m_state == State::StoppedByServer;
}

// The stop that the queue rule makes has the library queue its end event;
// the 0x40F waits for the next pass, so that the event is taken from the
// library first and cannot end the client's next stream. A record without
// room at the client stops the stream as the queue rule does; once the
// stream has ended, the records it still has are left unsent then and its
// 0x40F goes out.
bool OscilloscopeStream::pass(AbstractClient* client)
{
    if (m_state == State::EndingUnannounced) {
        if (!judgedCall(ScpIsDataReady, m_scope.handle())) {
            finish(client);
            return false;
        }
        sendIfAttached(client, m_data.infoEvent(), progressChannel);
        m_state = State::Ending;
    }
    const Sent sent = sendRecords(client);
    const bool ready = sent == Sent::MoreReady;
    if (m_state == State::RecordsReady) {
        if (sent != Sent::NoRoom && !overflowing(client)) {
            m_state = ready ? State::RecordsReady : State::Streaming;
            return ready;
        }
        stopOverflowingStream();
        return true;
    }
    if (!ready)
        finish(client);
    return ready;
}

// The ready records, recordsPerPass at the most, one message each, with the
// channels enabled now and the record length in force. Each record is made
// with its cost reserved on the client's account, and taken from the library
// only once it is; without room for it the pass ends. Without a client the
// records are taken from the library and dropped unpacked (read into no
// buffer): nobody would receive them, and a detached stream goes on until a
// client attaches and stops it.
OscilloscopeStream::Sent OscilloscopeStream::sendRecords(AbstractClient* client)
{
    const QvHandle h = m_scope.handle();
    const auto r = static_cast<uint32_t>(judgedCall(ScpGetRecordLength, h));
    const std::vector<bool> enabled = enabledChannels();
    for (int taken = 0; taken < recordsPerPass; ++taken) {
        if (!judgedCall(ScpIsDataReady, h))
            return Sent::NoneLeft;
        if (client == nullptr) {
            m_data.dropStreamRecord(r);
            continue;
        }
        std::unique_ptr<Message> record = m_data.streamRecord(r, enabled, *client);
        if (!record)
            return Sent::NoRoom;
        client->send(std::move(record), streamChannel);
    }
    return judgedCall(ScpIsDataReady, h) ? Sent::MoreReady : Sent::NoneLeft;
}

std::vector<bool> OscilloscopeStream::enabledChannels() const
{
    std::vector<bool> enabled;
    for (size_t i = 0; i < m_scope.channels().size(); ++i) {
        const LibQorvan::OscilloscopeChannel& channel = m_scope.channels()[i];
        enabled.push_back(judgedCall(ScpChGetEnabled, channel.handle(), channel.channel()));
    }
    return enabled;
}

bool OscilloscopeStream::overflowing(const AbstractClient* client) const
{
    return client != nullptr && client->queueSize(streamChannel) > m_queueLimit;
}

// The stream counts as ended even when the stop fails; only a stop that
// succeeds lets a later failing 0x40B answer success.
void OscilloscopeStream::stopOverflowingStream()
{
    end(stopInstrument() ? State::StoppingByServer : State::Ending);
}

// A pass that fails ends the stream at once: no further pass would follow
// the failure to send its 0x40F later. A stream still streaming is stopped
// first, as the queue rule stops it, so that the instrument takes the next
// start.
void OscilloscopeStream::passFailed(AbstractClient* client)
{
    if (m_state == State::RecordsReady) {
        stopInstrument();
        end(State::Ending);
    }
    if (passDue())
        finish(client);
}

// A stop of the server's own; false when the library refuses it.
bool OscilloscopeStream::stopInstrument()
{
    try {
        stopLibrary();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Every stop of the library's stream, the client's or the server's. A stream
// still running when the stop succeeds owes its end event from then on.
void OscilloscopeStream::stopLibrary()
{
    const bool running = streaming();
    judgedCall(ScpStop, m_scope.handle());
    if (running)
        ++m_endsOwed;
}

// Every end of a stream: from then on the passes send what is still ready,
// then 0x40F. A stream that has not sent its data information yet keeps it
// ahead of its first record; a stream that has ended already stays as it is.
void OscilloscopeStream::end(State ending)
{
    if (m_state == State::Started)
        m_state = State::EndingUnannounced;
    else if (streaming())
        m_state = ending;
}

// The one place that sends 0x40F.
void OscilloscopeStream::finish(AbstractClient* client)
{
    m_state = stoppedByServer() ? State::StoppedByServer : State::Ended;
    sendIfAttached(client, std::unique_ptr<Message>(Message::createEvent(OscilloscopeWorker::commandStreamEnded)),
                   streamChannel);
}
