#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/Event.h"

class ZOLMAConfig;

// Combines the configured groups of oscilloscopes into combined instruments
// whenever their members can all be opened: at start, when an instrument is
// added and when a client has gone (it may have freed a member). A group
// whose members the library calls free but that does not open although still
// called free, or does not combine, is set aside until the instrument list
// changes, so that its members do not flicker for everyone at every
// disconnect; a member taken by another program meanwhile is simply in use.
//
// Its event asks the server's loop thread for an attempt; the library's
// threads set it too. Everything else runs on the loop thread.
class DeviceCombiner {
public:
    explicit DeviceCombiner(ZOLMAConfig& configuration);
    DeviceCombiner(const DeviceCombiner&) = delete;
    DeviceCombiner& operator=(const DeviceCombiner&) = delete;

    Event& event() { return m_event; }
    // Whether any group is configured; any thread.
    bool hasGroups() const;
    // Asks for an attempt; any thread.
    void request() { m_event.set(); }
    // Tries every group not set aside; resets the event.
    void combine();
    // An instrument was added or removed: the groups set aside are tried again.
    void listChanged();

private:
    void combineGroup(const std::vector<uint32_t>& group);

    ZOLMAConfig& m_config;
    Event m_event;
    std::set<std::vector<uint32_t>> m_failedGroups;
};
