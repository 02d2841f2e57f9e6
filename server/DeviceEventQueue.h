#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Event.h"
#include "server/DeviceEvent.h"

// The records that the library's callbacks and relisten leave for the
// server's loop thread, and the event that wakes it for them. The loop takes
// them in batches (take), so that one wake-up stays short however many
// records wait: what else the loop serves comes between two batches.
//
// A can-open record of an instrument (and device types) that has one waiting
// already is not queued again: the waiting one keeps its place, and since
// the flag is read only when the record is handled, it tells the latest
// state. Added and removed records are all kept; the library makes them no
// faster than instruments are plugged.
//
// Any thread posts; the loop thread takes. One mutex guards it all.
class DeviceEventQueue {
public:
    // Signalled while records wait; the loop thread waits on it.
    Event& event() { return m_event; }

    void post(const DeviceEvent& record);
    // Up to `count` records (at least one when any waits) in their order.
    // The event is reset, and set again when records remain, so that the
    // loop comes back for them after it has served the rest.
    std::vector<DeviceEvent> take(size_t count);

    // The server removed the instrument after its added notice: its removal
    // notice is to be ignored once. Recorded before the removal, since the
    // notice may come at once.
    void ignoreRemoval(uint32_t serialNumber);
    // Whether this removal notice is one to ignore; it is forgotten then.
    bool takeIgnoredRemoval(uint32_t serialNumber);

private:
    static uint64_t canOpenKey(const DeviceEvent& record)
    {
        return uint64_t{record.serialNumber} << 32 | record.deviceTypes;
    }

    Event m_event;
    std::mutex m_mutex;
    std::deque<DeviceEvent> m_records;
    // The can-open records waiting, by canOpenKey.
    std::set<uint64_t> m_waitingCanOpen;
    std::vector<uint32_t> m_ignoredRemovals;
};
