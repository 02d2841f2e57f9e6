#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/Oscilloscope.h"
#include "platform/Message.h"
#include "workers/AbstractClient.h"
#include "workers/MeasurementData.h"

// The stream of an oscilloscope: its data information 0x40E, its records
// 0x416 on send channel 2, the server's stop when that channel holds too
// many or the client has no room for the next record, the client's stop
// 0x40B, and the end event 0x40F.
//
// The stream is in one State, which only the operations below change. A
// data-ready event marks records ready and sends nothing; serve() takes them
// from the library a pass at a time, at most recordsPerPass records a pass,
// and only while the instrument is in stream mode. Every end of a stream
// (the library's, the server's stop, 0x40B, a failed pass) goes through
// end(), and 0x40F is sent by finish() alone: once per started stream,
// behind its last record, with nothing of that stream after it.
//
// Each operation is given the client to send to; with none (a detached
// worker) the records are taken from the library and dropped, and nothing
// stops the stream.
class OscilloscopeStream {
public:
    enum class State {
        // No stream since the last start, which was in another measure mode.
        NotStreaming,
        // Set up by 0x40A for a stream that the library has not started: a
        // start that fails leaves it. No stream runs: nothing of one is sent,
        // and a stop neither ends one nor owes its end.
        Starting,
        // Started; the first data-ready event sends the data information.
        Started,
        // Streaming; the last pass left no record ready.
        Streaming,
        // Streaming, with records ready for the next pass.
        RecordsReady,
        // Ended, by the library or by 0x40B, before its first data-ready
        // event: as Ending, with the data information ahead of the first
        // record.
        EndingUnannounced,
        // Ended, by the library, by 0x40B or by a server stop that failed:
        // the records still ready, then 0x40F, go out on the next passes.
        Ending,
        // Stopped by the server; the same.
        StoppingByServer,
        // 0x40F sent, or dropped without a client: nothing more of the stream.
        Ended,
        // The same after the server's stop. Until the next start a 0x40B that
        // the library refuses answers success.
        StoppedByServer,
    };

    // The most records one pass takes from the library: few enough that the
    // client's requests are served between passes, enough to keep up with
    // the library's top rate (it holds 16 unread records).
    static constexpr int recordsPerPass = 4;

    OscilloscopeStream(const LibQorvan::Oscilloscope& scope, const MeasurementData& data);

    State state() const { return m_state; }

    // 0x40A, once the events the library queued before it are taken and
    // before the new measurement's state is set: a stream that has ended
    // sends the records still ready and its 0x40F now, ahead of the reply, so
    // that nothing of it is left to be taken for the next stream's.
    void finishEnded(AbstractClient* client);
    // 0x40A in stream mode, before the library starts: a new stream of
    // records of that length (the library's) at that resolution, Starting.
    // A stream that still runs stays as it is meanwhile: the library refuses
    // a start while one runs, and that stream goes on.
    void start(uint32_t recordLength, uint8_t resolution);
    // The library has started the stream that start() set up. A stream
    // still counted as running then has ended by itself, its end event not
    // yet taken (the library takes no start while one runs): it owes that
    // event, which ends nothing when taken, and has its 0x40F now, ahead of
    // anything of the new stream; the records it still had went with the
    // start.
    void started(AbstractClient* client);
    // 0x40A in any other measure mode.
    void startOtherMode();

    // A data-ready event in stream mode: records are ready for the next
    // pass. The stream's first sends the data information 0x40E on send
    // channel 0, ahead of the records.
    void dataReady(AbstractClient* client);
    // The library's end of the stream (event 3). Without records ready 0x40F
    // follows at once; else it follows them. An end that a stop of the
    // server's owes is taken as that stream's and ends no other.
    void libraryEnded(AbstractClient* client);
    // One pass, when one is due and the instrument is in stream mode: the
    // records ready, as many as a pass takes, then the queue rule, and 0x40F
    // once the stream has ended and no record is ready. True when another
    // pass is due at once.
    bool serve(AbstractClient* client);
    // 0x40B: the reply. A stop the library refuses answers its status, or
    // success once the server has stopped the stream itself. In stream mode
    // the messages still queued on send channel 2 are dropped; records that
    // the library still holds, then 0x40F, follow the reply on the next
    // pass.
    std::unique_ptr<Message> stop(uint32_t requestId, AbstractClient* client);

    // Whether a pass is due.
    bool passDue() const;

private:
    // What a pass's sending of records left: none ready, more ready, or the
    // next record without room at the client.
    enum class Sent { NoneLeft, MoreReady, NoRoom };

    bool streaming() const;
    bool ending() const;
    bool stoppedByServer() const;
    bool pass(AbstractClient* client);
    Sent sendRecords(AbstractClient* client);
    std::vector<bool> enabledChannels() const;
    bool overflowing(const AbstractClient* client) const;
    void stopOverflowingStream();
    void passFailed(AbstractClient* client);
    bool stopInstrument();
    void stopLibrary();
    void end(State ending);
    void finish(AbstractClient* client);

    const LibQorvan::Oscilloscope& m_scope;
    const MeasurementData& m_data;
    State m_state = State::NotStreaming;
    // The most messages send channel 2 may hold before the server stops the
    // stream; 0 outside stream mode.
    uint32_t m_queueLimit = 0;
    // The library's end events still to come for streams that a stop of the
    // server's ended: each stop of a running stream has the library queue
    // one, which a library may do after the stop returns and so after the
    // next start. The next end events are taken for them, not for the stream
    // that runs then.
    uint32_t m_endsOwed = 0;
};
