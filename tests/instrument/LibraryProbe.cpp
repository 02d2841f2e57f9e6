/*
 * Stands between the binding and the simulated library by defining some of the library's functions
 * in the test program. Each of these looks up the library's own function on its first call and
 * forwards to it, except where a test has asked ObjIO to fail. Counts, last handles and requests
 * live in one shared state behind a mutex, which the tests reach through the LibraryProbe
 * functions. A request stays in force until it is changed or reset.
 */
#include "tests/instrument/LibraryProbe.h"

#include "tests/support/NextSymbol.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct ProbeState {
    std::map<QvHandle, int> closes;
    QvHandle lastOpenedHandle = 0;
    std::map<uint32_t, int> objIOCalls;
    QvHandle lastObjIOHandle = 0;
    std::vector<std::pair<bool, uint32_t>> rangesCalls;
    uint32_t openType = 0;
    uint32_t verifySizeExtra = 0;
    uint32_t failingObjIOId = 0;
    bool nullStatusText = false;
    uint64_t extraAuthenticationMethods = 0;
};

// Not recursive, so a function passed to locked must not call locked again, nor a library function
// defined in this program.
std::mutex probeMutex;
ProbeState probe;

// Runs f on the probe's state under its lock; the library's threads may call too.
template <typename Function>
auto locked(Function f)
{
    std::lock_guard lock(probeMutex);
    return f(probe);
}

} // namespace

namespace LibraryProbe {

void reset()
{
    locked([](ProbeState& state) { state = ProbeState{}; });
}

int closeCount(QvHandle handle)
{
    // Indexing the map adds a zero for a handle that was never closed, so the answer is then 0.
    return locked([handle](ProbeState& state) { return state.closes[handle]; });
}

QvHandle lastOpenedHandle()
{
    return locked([](ProbeState& state) { return state.lastOpenedHandle; });
}

int objIOCount(uint32_t id)
{
    return locked([id](ProbeState& state) { return state.objIOCalls[id]; });
}

QvHandle lastObjIOHandle()
{
    return locked([](ProbeState& state) { return state.lastObjIOHandle; });
}

std::vector<std::pair<bool, uint32_t>> rangesCalls()
{
    // The plain auto return type of locked makes this a copy taken under the lock, so later calls
    // cannot change it.
    return locked([](ProbeState& state) { return state.rangesCalls; });
}

void setOpenType(uint32_t type)
{
    locked([type](ProbeState& state) { state.openType = type; });
}

void setVerifySizeExtra(uint32_t extra)
{
    locked([extra](ProbeState& state) { state.verifySizeExtra = extra; });
}

void setFailingObjIOId(uint32_t id)
{
    locked([id](ProbeState& state) { state.failingObjIOId = id; });
}

void setNullStatusText(bool null)
{
    locked([null](ProbeState& state) { state.nullStatusText = null; });
}

void setExtraAuthenticationMethods(uint64_t methods)
{
    locked([methods](ProbeState& state) { state.extraAuthenticationMethods = methods; });
}

} // namespace LibraryProbe

extern "C" {

void ObjClose(QvHandle handle)
{
    static const auto library = nextSymbol<decltype(&ObjClose)>("ObjClose");
    // Counted before forwarding, so a close that the library refuses counts as well. The lock is
    // released before the library runs.
    locked([handle](ProbeState& state) { ++state.closes[handle]; });
    library(handle);
}

bool ObjIO(QvHandle handle, uint32_t id, const void* input, uint32_t inputSize, void* output,
           uint32_t* outputLength)
{
    static const auto library = nextSymbol<decltype(&ObjIO)>("ObjIO");
    // Counting and reading the requests happen in one locked step, and the results are copied out
    // so that the library is called without the lock. A call made to fail is counted too.
    const auto [fails, sizeExtra] = locked([handle, id](ProbeState& state) {
        ++state.objIOCalls[id];
        state.lastObjIOHandle = handle;
        return std::pair(id == state.failingObjIOId, id == 78 ? state.verifySizeExtra : 0u);
    });
    if (fails)
        return false;
    const bool done = library(handle, id, input, inputSize, output, outputLength);
    // Only a successful read into a buffer is changed, and that buffer must hold a uint32_t: a
    // size of 16 with 8 extra becomes 24.
    if (done && sizeExtra != 0 && output != nullptr)
        *static_cast<uint32_t*>(output) += sizeExtra;
    return done;
}

QvHandle LstOpenDeviceProtected(uint32_t idKind, uint32_t id, uint32_t deviceType, uint64_t authenticationMethods,
                                const uint8_t* key, uint32_t keyLength)
{
    static const auto library = nextSymbol<decltype(&LstOpenDeviceProtected)>("LstOpenDeviceProtected");
    const uint32_t openType = locked([](ProbeState& state) { return state.openType; });
    const QvHandle handle =
        library(idKind, id, openType != 0 ? openType : deviceType, authenticationMethods, key, keyLength);
    // Stored whatever the library returned, so a failed open replaces the handle of an earlier
    // one.
    locked([handle](ProbeState& state) { state.lastOpenedHandle = handle; });
    return handle;
}

const char* LibGetLastStatusStr(void)
{
    static const auto library = nextSymbol<decltype(&LibGetLastStatusStr)>("LibGetLastStatusStr");
    const char* text = library();
    // The library is asked either way; only the answer is replaced.
    return locked([](ProbeState& state) { return state.nullStatusText; }) ? nullptr : text;
}

uint64_t LstDevGetAuthenticationMethods(uint32_t idKind, uint32_t id)
{
    static const auto library = nextSymbol<decltype(&LstDevGetAuthenticationMethods)>("LstDevGetAuthenticationMethods");
    const uint64_t methods = library(idKind, id);
    return methods | locked([](ProbeState& state) { return state.extraAuthenticationMethods; });
}

uint32_t ScpChGetRangesEx(QvHandle handle, uint16_t ch, uint64_t coupling, double* buffer, uint32_t count)
{
    static const auto library = nextSymbol<decltype(&ScpChGetRangesEx)>("ScpChGetRangesEx");
    locked([buffer, count](ProbeState& state) { state.rangesCalls.emplace_back(buffer != nullptr, count); });
    return library(handle, ch, coupling, buffer, count);
}

} // extern "C"
