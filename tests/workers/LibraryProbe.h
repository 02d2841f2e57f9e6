#ifndef ZOLMA_TESTS_WORKERS_LIBRARYPROBE_H
#define ZOLMA_TESTS_WORKERS_LIBRARYPROBE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instrument/libqorvan.h"

// The test program defines a few of the library's functions itself. The
// workers, linked into the same program, call these; each forwards to the
// simulated library and records what it was given, and alters the call only
// when a test asks for something the simulated instruments cannot show.
namespace LibraryProbe {

// What the last ObjIO call was handed.
struct ObjIOCall {
    QvHandle handle;
    uint32_t id;
    bool input;    // a non-null input pointer
    uint32_t inputSize;
    bool output;   // a non-null output pointer
    bool length;   // a non-null output-length pointer
    uint32_t capacity; // the output length on entry, 0 without the pointer
};

// A trigger setter call: "DevTrInSetEnabled 0 1", "DevTrInSetKind 1 8", ...
// with the input or output index and the value in decimal.
using TriggerCall = std::string;

// Forgets every record and request.
void reset();

int objIOCount(uint32_t id);
std::optional<ObjIOCall> lastObjIO();
std::vector<TriggerCall> triggerCalls();
// The device types LstDevCanOpen was asked for, in order.
std::vector<uint32_t> canOpenAsked();

// The trigger setters answer success themselves instead of reaching the
// library, which takes only masks of the instrument's kinds and events.
void setTriggerSettersAnswered(bool answered);
// DevTrInGetKinds answers this mask.
void setTriggerInputKinds(std::optional<uint64_t> kinds);
// LstDevGetAuthenticationMethods answers this mask.
void setAuthenticationMethods(std::optional<uint64_t> methods);
// LstDevGetContainedSerialNumbers with a buffer fills this many fewer entries
// and answers this many fewer, as when an instrument left the combination
// between the two calls.
void setContainedShortfall(uint32_t shortfall);
// ObjGetEvent never runs dry: once the library's queue is empty it answers
// event 9 with value 0, as an instrument that signals faster than it is
// served. And how often ObjGetEvent was called.
void setEndlessEvents(bool endless);
int objGetEventCount();

} // namespace LibraryProbe

#endif
