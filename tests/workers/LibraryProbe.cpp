/*
 * Defines functions under the names of library calls, so that callers reach these first, and
 * passes the calls on to the real ones found through nextSymbol. On the way it records arguments
 * and, where a test asked for it, changes the answer. All of it lives in one mutex-guarded state
 * that tests fill through the setters, read through the getters and clear with reset, which has to
 * run between tests or counts and overrides carry over.
 */
#include "tests/workers/LibraryProbe.h"

#include "tests/support/NextSymbol.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// What an endless queue answers: a number no worker serves.
constexpr uint32_t endlessEventNumber = 9;

// The defaults change nothing: with a fresh state calls are recorded and the library's own answers
// come back.
struct ProbeState {
    std::map<uint32_t, int> objIOCounts;
    std::optional<LibraryProbe::ObjIOCall> lastObjIO;
    // One line per call in the order made, such as "DevTrInSetKind 2 5" for kind 5 on input 2; an
    // enabled flag is written as 1 or 0.
    std::vector<LibraryProbe::TriggerCall> triggerCalls;
    std::vector<uint32_t> canOpenAsked;
    bool triggerSettersAnswered = false;
    // Empty means the library's answer stands. A stored 0 is an override like any other value and
    // answers that there are none.
    std::optional<uint64_t> triggerInputKinds;
    std::optional<uint64_t> authenticationMethods;
    uint32_t containedShortfall = 0;
    bool endlessEvents = false;
    int objGetEventCount = 0;
};

std::mutex probeMutex;
ProbeState probe;

// Runs f on the state under the lock and returns its result by value, so getters hand out copies
// that later calls cannot change. The mutex is not recursive: f must not call locked again, nor a
// library function that is intercepted here.
template <typename Function>
auto locked(Function f)
{
    std::lock_guard lock(probeMutex);
    return f(probe);
}

// Records a trigger setter call and hands it to the library, or, when the
// test asks so, answers success itself: any call but the status queries
// leaves a status, so LibGetVersion leaves 0.
template <typename Value>
void triggerSetter(const char* name, QvHandle handle, uint16_t index, Value value)
{
    const bool forward = locked([&](ProbeState& state) {
        state.triggerCalls.push_back(std::string(name) + " " + std::to_string(index) + " " +
                                     std::to_string(static_cast<uint64_t>(value)));
        return !state.triggerSettersAnswered;
    });
    // Looked up on every call and not kept in a static: the two enable setters share the
    // instantiation for bool, and a static would send both to whichever was called first.
    if (forward)
        nextSymbol<void (*)(QvHandle, uint16_t, Value)>(name)(handle, index, value);
    else
        (void)LibGetVersion();
}

} // namespace

namespace LibraryProbe {

void reset()
{
    locked([](ProbeState& state) {
        state = ProbeState{};
        return 0;
    });
}

int objIOCount(uint32_t id)
{
    // An id that was never used is inserted with 0 and reported as 0.
    return locked([id](ProbeState& state) { return state.objIOCounts[id]; });
}

std::optional<ObjIOCall> lastObjIO()
{
    return locked([](ProbeState& state) { return state.lastObjIO; });
}

std::vector<TriggerCall> triggerCalls()
{
    return locked([](ProbeState& state) { return state.triggerCalls; });
}

std::vector<uint32_t> canOpenAsked()
{
    return locked([](ProbeState& state) { return state.canOpenAsked; });
}

void setTriggerSettersAnswered(bool answered)
{
    locked([answered](ProbeState& state) { return state.triggerSettersAnswered = answered; });
}

void setTriggerInputKinds(std::optional<uint64_t> kinds)
{
    locked([kinds](ProbeState& state) { return state.triggerInputKinds = kinds; });
}

void setAuthenticationMethods(std::optional<uint64_t> methods)
{
    locked([methods](ProbeState& state) { return state.authenticationMethods = methods; });
}

void setContainedShortfall(uint32_t shortfall)
{
    locked([shortfall](ProbeState& state) { return state.containedShortfall = shortfall; });
}

void setEndlessEvents(bool endless)
{
    locked([endless](ProbeState& state) { return state.endlessEvents = endless; });
}

int objGetEventCount()
{
    return locked([](ProbeState& state) { return state.objGetEventCount; });
}

} // namespace LibraryProbe

extern "C" {

bool ObjGetEvent(QvHandle handle, uint32_t* event, uint32_t* value)
{
    static const auto real = nextSymbol<decltype(&ObjGetEvent)>("ObjGetEvent");
    // The real queue is asked first, so genuine events are delivered before the made-up ones
    // begin. Every call counts, including those that find nothing.
    const bool queued = real(handle, event, value);
    const bool endless = locked([](ProbeState& state) {
        ++state.objGetEventCount;
        return state.endlessEvents;
    });
    if (!endless || queued)
        return queued;
    *event = endlessEventNumber;
    *value = 0;
    return true;
}

bool ObjIO(QvHandle handle, uint32_t id, const void* input, uint32_t inputSize, void* output,
           uint32_t* outputLength)
{
    // Recorded before the call is passed on, because the length is the caller's buffer size only
    // until the library writes its own value there. Of the buffers just their presence is kept, as
    // the pointers may not outlive the call.
    locked([&](ProbeState& state) {
        ++state.objIOCounts[id];
        state.lastObjIO = LibraryProbe::ObjIOCall{handle,           id, input != nullptr, inputSize, output != nullptr,
                                                  outputLength != nullptr, outputLength != nullptr ? *outputLength : 0};
        return 0;
    });
    static const auto real = nextSymbol<decltype(&ObjIO)>("ObjIO");
    return real(handle, id, input, inputSize, output, outputLength);
}

void DevTrInSetEnabled(QvHandle handle, uint16_t input, bool enabled)
{
    triggerSetter("DevTrInSetEnabled", handle, input, enabled);
}

void DevTrInSetKind(QvHandle handle, uint16_t input, uint64_t kind)
{
    triggerSetter("DevTrInSetKind", handle, input, kind);
}

void DevTrOutSetEnabled(QvHandle handle, uint16_t output, bool enabled)
{
    triggerSetter("DevTrOutSetEnabled", handle, output, enabled);
}

void DevTrOutSetEvent(QvHandle handle, uint16_t output, uint64_t event)
{
    triggerSetter("DevTrOutSetEvent", handle, output, event);
}

uint64_t DevTrInGetKinds(QvHandle handle, uint16_t input)
{
    static const auto real = nextSymbol<decltype(&DevTrInGetKinds)>("DevTrInGetKinds");
    // Asked even when an override replaces the answer, so the library goes through the same call
    // either way.
    const uint64_t kinds = real(handle, input);
    return locked([kinds](ProbeState& state) { return state.triggerInputKinds.value_or(kinds); });
}

uint64_t LstDevGetAuthenticationMethods(uint32_t idKind, uint32_t id)
{
    static const auto real = nextSymbol<decltype(&LstDevGetAuthenticationMethods)>("LstDevGetAuthenticationMethods");
    const uint64_t methods = real(idKind, id);
    return locked([methods](ProbeState& state) { return state.authenticationMethods.value_or(methods); });
}

bool LstDevCanOpen(uint32_t idKind, uint32_t id, uint32_t deviceTypes)
{
    static const auto real = nextSymbol<decltype(&LstDevCanOpen)>("LstDevCanOpen");
    // Notes the requested device types before forwarding, whatever the answer turns out to be.
    locked([deviceTypes](ProbeState& state) {
        state.canOpenAsked.push_back(deviceTypes);
        return 0;
    });
    return real(idKind, id, deviceTypes);
}

uint32_t LstDevGetContainedSerialNumbers(uint32_t idKind, uint32_t id, uint32_t* buffer, uint32_t count)
{
    static const auto real = nextSymbol<decltype(&LstDevGetContainedSerialNumbers)>("LstDevGetContainedSerialNumbers");
    const uint32_t shortfall = locked([](ProbeState& state) { return state.containedShortfall; });
    // A size query without a buffer gets the true total, so the caller allocates for all of them.
    // A shortfall above count is ignored, as count - shortfall would wrap around.
    if (buffer == nullptr || shortfall == 0 || shortfall > count)
        return real(idKind, id, buffer, count);
    // Plays a list that shrank between the two calls: with count 5 and a shortfall of 2 the
    // library gets room for 3, and a total of 5 is reported as 3.
    const uint32_t total = real(idKind, id, buffer, count - shortfall);
    return total - shortfall;
}

} // extern "C"
